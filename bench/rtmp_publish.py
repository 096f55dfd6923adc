#!/usr/bin/env python3
"""Publishes an FLV file to an RTMP server in real time, as a live encoder would.

  rtmp_publish.py [--loop] [--fourcc hvc1,av01,vp09] FILE.flv rtmp://HOST:PORT/APP/NAME

The benchmarks' own publisher: ffmpeg 5.1 cannot send Enhanced RTMP, and to compare an Enhanced
stream with a legacy one fairly both go out the same way. Each FLV tag body is sent unchanged as
the payload of an RTMP message of the tag's type (8 audio, 9 video, 18 data), which is how Enhanced
RTMP carries the FourCC video packets, so the file decides what the stream is. The messages go out
paced by their timestamps against the wall clock; with --loop the file starts again after its
end with the timestamps carried on, without its script tag and decoder configurations (they were
sent once, at the start). --fourcc puts a fourCcList of those codecs into the connect command, as
an Enhanced RTMP client announces what it may send.

Only what publishing needs: the plain handshake, connect, createStream, publish; every message in
one type-0 chunk header with continuation chunks of 4096 bytes. onMetaData goes out as
@setDataFrame with its duration and file size set to 0: a live stream has neither. Python 3
standard library only; stops on SIGTERM or when the server closes the connection.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

CHUNK_SIZE = 4096


# --- AMF0, as far as the commands need it ---------------------------------------------------------

def amf_value(value):
    if isinstance(value, bool):
        return b"\x01" + (b"\x01" if value else b"\x00")
    if isinstance(value, (int, float)):
        return b"\x00" + struct.pack(">d", float(value))
    if isinstance(value, str):
        data = value.encode()
        return b"\x02" + struct.pack(">H", len(data)) + data
    if value is None:
        return b"\x05"
    if isinstance(value, list):  # strict array
        return b"\x0a" + struct.pack(">I", len(value)) + b"".join(amf_value(v) for v in value)
    if isinstance(value, dict):  # anonymous object
        out = b"\x03"
        for key, v in value.items():
            name = key.encode()
            out += struct.pack(">H", len(name)) + name + amf_value(v)
        return out + b"\x00\x00\x09"
    raise TypeError(value)


def amf_read(data, pos):
    """The AMF0 value at `pos` of `data` and the position after it."""
    marker = data[pos]
    pos += 1
    if marker == 0x00:
        return struct.unpack_from(">d", data, pos)[0], pos + 8
    if marker == 0x01:
        return data[pos] != 0, pos + 1
    if marker == 0x02:
        (n,) = struct.unpack_from(">H", data, pos)
        return data[pos + 2:pos + 2 + n].decode(errors="replace"), pos + 2 + n
    if marker in (0x05, 0x06):
        return None, pos
    if marker in (0x03, 0x08):
        if marker == 0x08:
            pos += 4
        obj = {}
        while True:
            (n,) = struct.unpack_from(">H", data, pos)
            pos += 2
            if n == 0 and data[pos] == 0x09:
                return obj, pos + 1
            key = data[pos:pos + n].decode(errors="replace")
            obj[key], pos = amf_read(data, pos + n)
    if marker == 0x0a:
        (n,) = struct.unpack_from(">I", data, pos)
        pos += 4
        items = []
        for _ in range(n):
            value, pos = amf_read(data, pos)
            items.append(value)
        return items, pos
    raise ValueError("AMF0 marker %d" % marker)


def amf_all(data):
    values, pos = [], 0
    while pos < len(data):
        value, pos = amf_read(data, pos)
        values.append(value)
    return values


# --- RTMP chunks ----------------------------------------------------------------------------------

class Connection:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.in_chunk_size = 128
        self.in_streams = {}  # chunk stream id: [timestamp, length, type, stream id, payload]

    def recv_exact(self, n):
        while len(self.buffer) < n:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("the server closed the connection")
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def handshake(self):
        # C0 and C1 with a zero version field: the plain handshake, no digest.
        c1 = struct.pack(">II", 0, 0) + os.urandom(1528)
        self.sock.sendall(b"\x03" + c1)
        s0s1 = self.recv_exact(1 + 1536)
        self.recv_exact(1536)  # S2
        self.sock.sendall(s0s1[1:])  # C2 echoes S1

    def send(self, csid, msg_type, stream_id, timestamp, payload):
        ext = timestamp >= 0xFFFFFF
        header = bytes([csid & 0x3F]) + struct.pack(">I", min(timestamp, 0xFFFFFF))[1:]
        header += struct.pack(">I", len(payload))[1:] + bytes([msg_type]) + struct.pack("<I", stream_id)
        extended = struct.pack(">I", timestamp) if ext else b""
        out = [header, extended, payload[:CHUNK_SIZE]]
        for at in range(CHUNK_SIZE, len(payload), CHUNK_SIZE):
            out += [bytes([0xC0 | (csid & 0x3F)]), extended, payload[at:at + CHUNK_SIZE]]
        self.sock.sendall(b"".join(out))

    def read_message(self):
        """The next whole message from the server: (type, stream id, payload)."""
        while True:
            first = self.recv_exact(1)[0]
            fmt, csid = first >> 6, first & 0x3F
            if csid == 0:
                csid = 64 + self.recv_exact(1)[0]
            elif csid == 1:
                b = self.recv_exact(2)
                csid = 64 + b[0] + 256 * b[1]
            state = self.in_streams.setdefault(csid, [0, 0, 0, 0, b""])
            if fmt <= 2:
                ts = int.from_bytes(self.recv_exact(3), "big")
                if fmt <= 1:
                    state[1] = int.from_bytes(self.recv_exact(3), "big")
                    state[2] = self.recv_exact(1)[0]
                if fmt == 0:
                    state[3] = struct.unpack("<I", self.recv_exact(4))[0]
                if ts == 0xFFFFFF:
                    self.recv_exact(4)
            want = min(self.in_chunk_size, state[1] - len(state[4]))
            state[4] += self.recv_exact(want)
            if len(state[4]) < state[1]:
                continue
            payload, state[4] = state[4], b""
            if state[2] == 1:  # set chunk size
                self.in_chunk_size = struct.unpack(">I", payload[:4])[0] & 0x7FFFFFFF
                continue
            return state[2], state[3], payload

    def command(self, name, transaction, *args, stream_id=0):
        self.send(3, 20, stream_id, 0, amf_value(name) + amf_value(transaction) + b"".join(amf_value(a) for a in args))

    def wait_for(self, accept):
        """Reads commands until `accept(values)` is true for one; returns its values."""
        while True:
            msg_type, _, payload = self.read_message()
            if msg_type == 20:
                values = amf_all(payload)
                if values and values[0] == "_error":
                    raise ConnectionError("the server refused: %r" % (values,))
                if accept(values):
                    return values


# --- FLV ------------------------------------------------------------------------------------------

def read_tags(path):
    """The FLV's tags as (type, timestamp, body)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:3] != b"FLV":
        raise ValueError(path + ": no FLV")
    pos = struct.unpack(">I", data[5:9])[0] + 4
    tags = []
    while pos + 11 <= len(data):
        tag_type = data[pos] & 0x1F
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        ts = int.from_bytes(data[pos + 4:pos + 7], "big") | (data[pos + 7] << 24)
        body = data[pos + 11:pos + 11 + size]
        if len(body) < size:
            break
        tags.append((tag_type, ts, body))
        pos += 11 + size + 4
    return tags


def live_metadata(body):
    """The script tag body as a live encoder sends it: under @setDataFrame, no duration or size."""
    body = bytearray(body)
    for key in (b"duration", b"filesize"):
        at = body.find(struct.pack(">H", len(key)) + key + b"\x00")
        if at >= 0:
            start = at + 2 + len(key) + 1
            body[start:start + 8] = struct.pack(">d", 0.0)
    return amf_value("@setDataFrame") + bytes(body)


def is_configuration(tag_type, body):
    """Whether the tag carries a decoder configuration (sent once, not again on a loop)."""
    if not body:
        return False
    if tag_type == 9:
        if body[0] & 0x80:  # Enhanced: the packet type in the low bits
            return body[0] & 0x0F == 0
        return body[0] & 0x0F in (7, 12) and len(body) > 1 and body[1] == 0
    if tag_type == 8:
        if body[0] >> 4 == 9:  # Enhanced audio
            return body[0] & 0x0F == 0
        return body[0] >> 4 == 10 and len(body) > 1 and body[1] == 0
    return False


def publish(path, url, loop, fourccs):
    parts = urllib.parse.urlsplit(url)
    app, _, name = parts.path.lstrip("/").partition("/")
    conn = Connection(parts.hostname, parts.port or 1935)
    conn.handshake()
    conn.send(2, 1, 0, 0, struct.pack(">I", CHUNK_SIZE))
    tc_url = "%s://%s/%s" % (parts.scheme, parts.netloc, app)
    connect = {"app": app, "type": "nonprivate", "flashVer": "FMLE/3.0 (compatible; tavimo-bench)",
               "tcUrl": tc_url}
    if fourccs:
        connect["fourCcList"] = fourccs
    conn.command("connect", 1, connect)
    conn.wait_for(lambda v: v[0] == "_result" and v[1] == 1)
    conn.command("createStream", 2, None)
    result = conn.wait_for(lambda v: v[0] == "_result" and v[1] == 2)
    stream_id = int(result[3]) if len(result) > 3 and isinstance(result[3], float) else 1
    conn.command("publish", 3, None, name, "live", stream_id=stream_id)
    conn.wait_for(lambda v: v[0] == "onStatus" and isinstance(v[-1], dict) and
                  str(v[-1].get("code", "")).startswith("NetStream.Publish."))
    # What the server sends from here on (acknowledgements, pings) is read and dropped.
    threading.Thread(target=drain, args=(conn,), daemon=True).start()

    tags = read_tags(path)
    media = [t for t in tags if t[0] in (8, 9)]
    if not media:
        raise ValueError(path + ": no audio or video")
    first = media[0][1]
    span = media[-1][1] - first + 40  # one frame after the last: where the next round starts
    start = time.monotonic()
    offset = 0
    while True:
        for tag_type, ts, body in tags:
            if tag_type not in (8, 9, 18):
                continue
            if offset and (tag_type == 18 or is_configuration(tag_type, body)):
                continue
            at = ts - first + offset if tag_type != 18 else offset
            delay = start + max(at, 0) / 1000.0 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            csid = {8: 4, 9: 6, 18: 5}[tag_type]
            payload = live_metadata(body) if tag_type == 18 else body
            conn.send(csid, tag_type, stream_id, max(at, 0), payload)
        if not loop:
            break
        offset += span


def drain(conn):
    try:
        while conn.sock.recv(65536):
            pass
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--loop", action="store_true", help="start again after the end, without end")
    parser.add_argument("--fourcc", default="", help="codecs for the connect command's fourCcList, comma-separated")
    parser.add_argument("file")
    parser.add_argument("url")
    args = parser.parse_args()
    try:
        publish(args.file, args.url, args.loop, [c for c in args.fourcc.split(",") if c])
    except (ConnectionError, BrokenPipeError, ValueError) as error:
        print("rtmp_publish: %s" % error, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
