import { lastMetrics, metricsRows } from "./toolRows";
import type { ChatMessage } from "../transcript/transcript";

export function TurnMetricsPanel({ messages }: { messages: ChatMessage[] }) {
  const metrics = lastMetrics(messages);
  return (
    <section className="debug-panel" aria-label="Turn metrics">
      <h2>Last turn</h2>
      {metrics ? (
        <dl>
          {metricsRows(metrics).map(([term, value]) => (
            <div key={term}>
              <dt>{term}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      ) : (
        <p className="muted">Send a message to see its metrics.</p>
      )}
    </section>
  );
}
