// A small stand-in for Studio: shows the session state and the events the program sends,
// using only the bridge the program gives the page. Every value from the program is shown
// as text.
const ipc = window.__BRELVANO_IPC__;
const status = document.getElementById("bridge-status");
const session = document.getElementById("session");
const events = document.getElementById("events");

function describe(error) {
  if (error && typeof error === "object" && "code" in error) return `${error.code}: ${error.message}`;
  return String(error);
}

async function refresh() {
  try {
    const state = await ipc.invoke("get_session_state", {});
    session.textContent = JSON.stringify(state, null, 2);
  } catch (error) {
    session.textContent = describe(error);
  }
}

if (!ipc) {
  status.textContent = "This page runs outside Brelvano: no bridge.";
} else {
  status.textContent = "Connected to Brelvano.";
  for (const name of ["session_state_changed", "source_state_changed", "toast", "capture_state_changed"]) {
    ipc.listen(name, (payload) => {
      const item = document.createElement("li");
      item.textContent = `${name}: ${JSON.stringify(payload)}`;
      events.append(item);
      while (events.children.length > 50) events.firstChild.remove();
    });
  }
  document.getElementById("refresh").addEventListener("click", refresh);
  refresh();
}
