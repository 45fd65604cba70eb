import { askInfo } from "../calls/ask";
import type { AskAnswer } from "../calls/runner";
import type { JsonObject } from "../json";
import { PermissionCard } from "./PermissionCard";

export interface WaitingAsk {
  id: number;
  chatId: string;
  call: JsonObject;
  ask: JsonObject;
  answer: (a: AskAnswer) => void;
}

export interface PermissionDockProps {
  asks: readonly WaitingAsk[];
  chatId: string | null;
  /** Resolves the ask and takes it off the queue. */
  onAnswer: (ask: WaitingAsk, answer: AskAnswer) => void;
}

/** The first waiting ask of the open chat, as a card; the others wait their turn. */
export function PermissionDock({ asks, chatId, onAnswer }: PermissionDockProps) {
  const first = asks.find((a) => a.chatId === chatId);
  if (!first) return null;
  return (
    <div className="permission-dock">
      <PermissionCard key={first.id} call={first.call} ask={askInfo(first.ask)} onAnswer={(a) => onAnswer(first, a)} />
    </div>
  );
}
