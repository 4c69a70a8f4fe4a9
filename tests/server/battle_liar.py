#!/usr/bin/env python3
"""A lying game client against a real kvserver: two players start a fight off the
first stage; the liar's battle relays claim another level, side, attributes and
rewards, and the honest player must receive them rewritten from the server's records.

usage: battle_liar.py KVSERVER RESOURCE_PACK
Exit status 0 when every check holds."""

import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

# Fixed body lengths of the commands the server sends here, and their variable parts.
FIXED = {1: 2, 2: 2, 3: 11, 4: 11, 6: 2, 7: 17, 8: 5, 10: 6, 11: 6, 12: 10, 21: 4, 23: 4, 25: 4,
         26: 6, 27: 11, 28: 6, 29: 2, 30: 6, 33: 6, 35: 2, 41: 8, 42: 8, 43: 0, 44: 0, 45: 2,
         46: 4, 47: 0, 48: 0, 50: 1, 51: 1, 52: 3, 60: 14, 61: 14, 62: 2, 63: 2, 67: 2, 68: 4,
         69: 4, 80: 2, 81: 80, 82: 80, 83: 14, 106: 1}
FIELD_WIDTH = {0: 12, 1: 12, 31: 200, 32: 16, 50: 436}
for code in (29, 30, 33, 34):
    FIELD_WIDTH[code] = 2
for code in list(range(7, 20)) + [22, 24, 26, 28]:
    FIELD_WIDTH[code] = 4

failures = []


def check(what, ok):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def variable(cmd, fixed):
    u16 = lambda off: struct.unpack_from("<H", fixed, off)[0]
    if cmd == 7:
        return u16(15)
    if cmd == 8:
        return u16(3)
    if cmd == 30:
        return u16(4)
    if cmd == 10:
        return u16(4) * 10
    if cmd == 27:
        return fixed[10] * 20
    if cmd in (29, 45):
        return u16(0) * 6
    if cmd == 52:
        return FIELD_WIDTH.get(fixed[2], 0)
    return 0


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def fill(self, n, deadline):
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return False
            chunk = self.sock.recv(65536)
            if not chunk:
                return False
            self.buf += chunk
        return True

    def read_bytes(self, n, timeout=5.0):
        if not self.fill(n, time.monotonic() + timeout):
            return b""
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def command(self, deadline):
        """One whole command: (number, body), or None at the deadline."""
        if not self.fill(1, deadline):
            return None
        cmd = self.buf[0]
        if cmd not in FIXED:
            raise RuntimeError("server sent command %d, which this peer cannot frame" % cmd)
        if not self.fill(1 + FIXED[cmd], deadline):
            return None
        total = 1 + FIXED[cmd] + variable(cmd, self.buf[1:1 + FIXED[cmd]])
        if not self.fill(total, deadline):
            return None
        body, self.buf = self.buf[1:total], self.buf[total:]
        return cmd, body

    def wait(self, want, timeout=5.0, match=lambda body: True):
        deadline = time.monotonic() + timeout
        while True:
            got = self.command(deadline)
            if got is None:
                return None
            if got[0] == want and match(got[1]):
                return got[1]


def name12(name):
    return name.encode().ljust(12, b"\0")


def put(record, off, size, text):
    data = text.encode()[: size - 1]
    record[off:off + len(data)] = data


def resident(n):
    digits = "9001011%05d" % n
    weights = [2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5]
    total = sum(int(d) * w for d, w in zip(digits, weights))
    return digits[:6] + "-" + digits[6:] + str((11 - total % 11) % 10)


def sign_up_and_login(ports, name, n):
    form = bytearray(296)
    for off, size, text in ((4, 17, name), (21, 12, "Kim"), (33, 10, "secret"), (43, 15, resident(n)),
                            (58, 20, "90/01/01"), (78, 62, "Seoul"), (161, 33, "kim@example.org")):
        put(form, off, size, text)
    c = Client(ports["signup"])
    c.send(bytes(form))
    reply = c.read_bytes(1)
    check("sign-up of %s" % name, reply == b"P")
    req = bytearray(35)
    req[0:2] = b"ID"
    put(req, 8, 17, name)
    put(req, 25, 10, "secret")
    c = Client(ports["login"])
    c.send(bytes(req))
    check("login of %s" % name, len(c.read_bytes(296)) == 296)


def enter_game(ports, name, stage, x, y):
    c = Client(ports["game"])
    c.send(bytes([1]))
    check("version", c.wait(1) == struct.pack("<H", 256))
    c.send(bytes([2]) + name12(name))
    my_id = struct.unpack("<H", c.wait(2))[0]
    check("an id for %s" % name, my_id != 0)
    record = bytearray(436)
    record[17] = ord("0")  # made from the first figure
    c.send(bytes([53, 50]) + bytes(record))
    c.send(struct.pack("<BBHH", 3, stage + 1, x, y))
    check("stage entered", c.wait(10) is not None)
    return c, my_id


def relay(battle, kind, payload):
    return struct.pack("<BBHBH", 30, 0, battle, kind, len(payload)) + payload


def participant(body_at):
    return struct.unpack("<HHHHBBHHIH", body_at[:20])


def field(c, my_id, code):
    c.send(struct.pack("<BHB", 52, my_id, code))
    body = c.wait(52, match=lambda b: struct.unpack_from("<HB", b)[0] == my_id and b[2] == code)
    fmt = "<H" if FIELD_WIDTH[code] == 2 else "<I"
    return struct.unpack_from(fmt, body, 3)[0]


def next_relay(c, kind, subject, timeout=5.0):
    def match(body):
        return body[3] == kind and struct.unpack_from("<H", body, 6)[0] == subject
    body = c.wait(30, timeout, match)
    return None if body is None else body[6:]


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    kvserver, pack = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        cfg = os.path.join(tmp, "kv.conf")
        with open(cfg, "w") as f:
            f.write("password.ops = 1\npassword.mem_kib = 8\nresident_key = %s\n" % ("a" * 64))
            f.write("monsters.per_stage = 0\nitems.per_stage = 0\nworld.tick_ms = 20\n")
            # The peers place themselves by the monster at once, as no walking client could.
            f.write("game.check_moves = 0\n")
        server = subprocess.Popen([kvserver, "--config", cfg, "--port-signup", "0", "--port-login", "0",
                                   "--port-game", "0", "--db", os.path.join(tmp, "kv.db"), "--pack", pack,
                                   "--log", "warn"], stdout=subprocess.PIPE, text=True)
        try:
            ports = {}
            while len(ports) < 3:
                line = server.stdout.readline()
                if not line:
                    print("kvserver did not start", file=sys.stderr)
                    return 1
                parts = line.split()
                if len(parts) == 3 and parts[0] == "listening":
                    ports[parts[1]] = int(parts[2])
            return run(ports)
        finally:
            server.terminate()
            server.wait(10)


def run(ports):
    sign_up_and_login(ports, "liar", 1)
    sign_up_and_login(ports, "honest", 2)
    # The second stage, at the cell its exits lead to.
    liar, liar_id = enter_game(ports, "liar", 1, 163, 136)
    honest, honest_id = enter_game(ports, "honest", 1, 164, 136)
    truth = {code: field(liar, liar_id, code) for code in (8, 13, 14, 15, 16)}

    # The liar challenges, the honest player takes it up: both are in one battle.
    liar.send(struct.pack("<BHH", 24, liar_id, honest_id))
    check("the challenge is seen", honest.wait(25) == struct.pack("<HH", liar_id, honest_id))
    honest.send(struct.pack("<BHHBH", 26, honest_id, liar_id, 0, honest_id))
    entry = liar.wait(27)
    check("the liar's battle entry", entry is not None and honest.wait(27) is not None)
    if failures:
        return 1
    battle, cx, cy = struct.unpack_from("<HHH", entry, 2)
    check("a normal battle id", 1 <= battle <= 20000)

    honest.send(relay(battle, 1, struct.pack("<HHHHBBHHIH", honest_id, cx + 1, cy, 0, 0, 0, 0, 0, 0, 0)))
    liar.send(relay(battle, 1, struct.pack("<HHHHBBHHIH", liar_id, cx, cy, 77, 99, 99, 555, 500, 0xFFFFFFFF, 9999)))
    got = next_relay(honest, 1, liar_id)
    check("the liar's entry arrives", got is not None)
    if got:
        pid, x, y, kind, speed, look, side, level, status, rating = participant(got)
        check("its cell is taken", (x, y) == (cx, cy))
        check("its level is the record's", level == truth[8])
        check("its side is its own", side == liar_id)
        check("its rating is the record's", rating == 1000)
        check("its flags are not its claim", status == 0)
        check("its kind is not its claim", kind != 77)

    liar.send(relay(battle, 7, struct.pack("<HHHHH", liar_id, 65535, 65535, 999, 999)))
    got = next_relay(honest, 7, liar_id)
    check("the liar's values arrive", got is not None)
    if got:
        _, hp, mp, sinew, wisdom = struct.unpack("<HHHHH", got[:10])
        check("HP within the maximum", hp < 65535 and hp == truth[14] * 5 // 3 + 200)
        check("Sinew is the record's", sinew == truth[14])

    liar.send(relay(battle, 4, struct.pack("<HHHHH", liar_id, honest_id, 999, 999, 999)))
    got = next_relay(honest, 4, liar_id)
    check("the liar's attack arrives", got is not None)
    if got:
        _, target, strength, dexterity, brave = struct.unpack("<HHHHH", got[:10])
        check("attack values are the record's", (strength, dexterity, brave) == (truth[13], truth[15], truth[16]))

    # A death relay about someone else is dropped; its own arrives zeroed.
    liar.send(relay(battle, 6, struct.pack("<HHhhHB", honest_id, liar_id, 0, 0, 0, 0)))
    liar.send(relay(battle, 6, struct.pack("<HHhhHBHHH", liar_id, honest_id, 30000, 30000, 777, 3, 1, 2, 3)))
    body = honest.wait(30, match=lambda b: b[3] == 6)
    got = body[6:] if body else None
    check("the first death to arrive is the liar's own", got is not None and got[:2] == struct.pack("<H", liar_id))
    if got:
        dead, killer, money, experience, script, n = struct.unpack("<HHhhHB", got[:11])
        check("no rewards in a death relay", (money, experience, script) == (0, 0, 0))
        check("the killer stays", killer == honest_id)
        check("the item list is the server's", n != 3 or got[11:17] != struct.pack("<HHH", 1, 2, 3))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
