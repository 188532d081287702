// What a failed program's wait status says, for its block; null for success.
export function describeExit(status) {
  if (typeof status !== 'number' || status === 0) return null;
  const signal = status & 0x7f;
  if (signal !== 0 && signal !== 0x7f) return `killed by signal ${signal}`;
  return `exit status ${(status >> 8) & 0xff}`;
}
