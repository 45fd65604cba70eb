/** The line that says why the ways out of the chat are closed; the closed controls point to it. */
export function LeaveWaits({ id, reason }: { id: string; reason: string | null }) {
  if (reason === null) return null;
  return (
    <p id={id} className="leave-waits">
      {reason}
    </p>
  );
}
