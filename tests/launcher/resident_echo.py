#!/usr/bin/env python3
"""The launcher's sign-up asks for the resident number on a terminal without showing it,
as it does the password. Usage: resident_echo.py KORVAN"""
import os
import pty
import select
import sys
import time

korvan = sys.argv[1]
resident = "720331-1234561"


def read_until(fd, marker, seconds):
    out = b""
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.2)
        if not r:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
        if marker is not None and marker in out:
            break
    return out


pid, fd = pty.fork()
if pid == 0:
    os.environ["XDG_CONFIG_HOME"] = "/nonexistent-korvan-config"
    # Every field but the resident number and the phone is given; nothing listens on port 1.
    os.execv(korvan, [korvan, "--server", "127.0.0.1", "--signup-port", "1", "signup", "--name", "Ab",
                      "--personal", "P", "--birth", "72/03/31", "--address", "A", "--email", "e"])
prompt = "주민등록번호".encode()
seen = read_until(fd, prompt, 20)
if prompt not in seen:
    print("no resident number prompt; got:", seen.decode(errors="replace"))
    sys.exit(1)
# Wait for the rest of the prompt line, then type the number.
seen += read_until(fd, b": ", 5)
os.write(fd, (resident + "\n").encode())
after = read_until(fd, "전화번호".encode(), 10)
os.write(fd, b"\n")
for _ in range(2):
    after += read_until(fd, b": ", 5)
    os.write(fd, b"pw12\n")
after += read_until(fd, None, 3)
try:
    os.kill(pid, 9)
except ProcessLookupError:
    pass
os.waitpid(pid, 0)
if resident.encode() in after or b"pw12" in after:
    print("typed secret shown on the terminal:", after.decode(errors="replace"))
    sys.exit(1)
print("the resident number and the password were not shown")
