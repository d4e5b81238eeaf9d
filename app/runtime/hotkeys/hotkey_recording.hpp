#pragma once

// A shortcut being recorded in Studio: the program's own hot keys are grabbed on the root
// window, so while they are held a key press never reaches the recorder (it runs the action
// instead). While a recorder records, the grabs are let go; they are taken again when it
// stops, and also whenever Studio's page goes or its window closes, since a recording ends
// with them without telling anyone.

#include "brelvano/app/shell.hpp"

namespace brelvano::app {

// Lets go of the grabs (`recording`) or takes them again, and logs each change ("hotkeys:
// let go while a shortcut is recorded", "hotkeys: taken again"); repeating a state does
// nothing. Any thread: the change runs on the main thread, which the caller waits for.
void set_hotkey_recording(const AppHandle& app, bool recording);

}  // namespace brelvano::app
