#!/usr/bin/python3
"""Puts the exact flags of each message box into msgdriver's transcript.

msgdriver sees a box from outside and cannot tell its icon under Wine (icons are per process),
so it writes "flags=?" where it cannot rebuild them. A run under WINEDEBUG=+relay with
RelayInclude=user32.MessageBoxA records every call with its arguments and result; this tool
takes the n-th call's flags for the n-th box and checks that both records agree on everything
else: owner present or not, caption, text, the button type and the answer.

  msgbox_flags.py TRANSCRIPT RELAY_LOG > merged

Exit status 1 with a message on any disagreement.
"""
import re
import sys

CALL = re.compile(r'Call user32\.MessageBox(?:Ex)?A\(([0-9a-f]{8}),[0-9a-f]{8} (".*?(?<!\\)"|NULL),'
                  r'[0-9a-f]{8} (".*?(?<!\\)"|NULL),([0-9a-f]{8})')
RET = re.compile(r'Ret  user32\.MessageBox(?:Ex)?A\(\) retval=([0-9a-f]{8})')
LINE = re.compile(r'^owner=(\S+) flags=(\S+) caption=(".*") text=(".*") -> (ID[A-Z]+)(.*)$')
ANSWERS = {"IDOK": 1, "IDCANCEL": 2, "IDABORT": 3, "IDRETRY": 4, "IDIGNORE": 5, "IDYES": 6, "IDNO": 7}


def unquote_transcript(q):
    """The transcript's quoting -> bytes: \\" \\r \\n \\t \\xNN escaped, a lone backslash is itself."""
    raw, out, i = q[1:-1].encode("latin-1"), bytearray(), 0
    simple = {ord('"'): 0x22, ord("n"): 10, ord("r"): 13, ord("t"): 9}
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw) and raw[i + 1] in simple:
            out.append(simple[raw[i + 1]])
            i += 2
        elif c == 0x5C and i + 3 < len(raw) and raw[i + 1] == ord("x"):
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(c)
            i += 1
    return bytes(out)


def unquote_relay(q):
    """Wine's debug string -> (bytes, truncated)."""
    if q == "NULL":
        return b"", False
    body = q[1:-1]
    truncated = body.endswith("...")
    out, i, raw = bytearray(), 0, body.encode("latin-1")
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):
            n = raw[i + 1]
            if n == ord("x"):
                out.append(int(raw[i + 2:i + 4], 16))
                i += 4
                continue
            out.append({ord("n"): 10, ord("r"): 13, ord("t"): 9}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return bytes(out), truncated


def same_text(ours, relay):
    text, truncated = unquote_relay(relay)
    if truncated:
        return unquote_transcript(ours).startswith(text[:-3])
    return unquote_transcript(ours) == text


def main():
    transcript_path, relay_path = sys.argv[1], sys.argv[2]
    with open(relay_path, "r", encoding="latin-1") as f:
        relay = f.read()
    calls = [m.groups() for m in CALL.finditer(relay)]
    results = [int(m.group(1), 16) for m in RET.finditer(relay)]
    with open(transcript_path, "r", encoding="latin-1") as f:
        lines = f.read().splitlines()

    problems, out, n = [], [], 0
    for line in lines:
        m = LINE.match(line)
        if not m:
            out.append(line)
            continue
        owner, flags, caption, text, answer, rest = m.groups()
        if n >= len(calls):
            problems.append(f"box {n + 1} has no MessageBoxA call in the relay trace: {line}")
            out.append(line)
            n += 1
            continue
        hwnd, r_text, r_caption, r_flags = calls[n]
        exact = int(r_flags, 16)
        if (owner == "none") != (int(hwnd, 16) == 0):
            problems.append(f"box {n + 1}: owner {owner}, but the call passed window {hwnd}")
        if not same_text(caption, r_caption):
            problems.append(f"box {n + 1}: caption {caption}, but the call passed {r_caption}")
        if not same_text(text, r_text):
            problems.append(f"box {n + 1}: text {text}, but the call passed {r_text}")
        if flags != "?" and int(flags, 16) & 0xF != exact & 0xF:
            problems.append(f"box {n + 1}: buttons say type {int(flags, 16) & 0xF}, the call passed 0x{exact:02X}")
        if flags != "?" and int(flags, 16) & 0xF0 and int(flags, 16) & 0xF0 != exact & 0xF0:
            problems.append(f"box {n + 1}: icon says 0x{int(flags, 16) & 0xF0:02X}, the call passed 0x{exact:02X}")
        if n < len(results) and results[n] != ANSWERS[answer]:
            problems.append(f"box {n + 1}: answered {answer}, but the call returned {results[n]}")
        out.append(f"owner={owner} flags=0x{exact:02X} caption={caption} text={text} -> {answer}{rest}")
        n += 1
    if n != len(calls):
        problems.append(f"{len(calls)} MessageBoxA calls in the relay trace, {n} boxes in the transcript")
    print("\n".join(out))
    for p in problems:
        print(f"msgbox_flags: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
