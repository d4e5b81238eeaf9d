import type { UsageStatsState } from '../types';

// The list of usage events, shown where the user decides about usage stats.
export function WhatsSent({ usage }: { usage: UsageStatsState | null }) {
  return (
    <details class="whats-sent">
      <summary>What's sent</summary>
      <ul>
        {(usage?.events ?? []).map((e) => <li key={e.name}><b>{e.name}</b>: {e.description}</li>)}
      </ul>
      {usage?.common && <p>{usage.common}</p>}
      <p>Nothing of your screen, window titles, app names, file names, links, your e-mail address or your IP address is ever sent.</p>
    </details>
  );
}
