// The task stream's place at the foot of the main column. It shows nothing
// until the stream itself is built.
export function TaskStream() {
  return null;
}
