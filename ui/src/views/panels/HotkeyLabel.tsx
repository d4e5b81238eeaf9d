import { studio } from '../../ctx';
import { hotkeyLabel, hotkeyTitle } from '../../texts';

export function HotkeyLabel({ accel }: { accel: string | null | undefined }) {
  const platform = studio.platform.value;
  return <kbd class="hotkey" title={hotkeyTitle(accel, platform)} data-hotkey>{hotkeyLabel(accel, platform)}</kbd>;
}
