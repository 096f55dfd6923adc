#!/usr/bin/env python3
"""Live Enhanced HEVC against live legacy H.264 from node-media-server: open to first picture.

  live_enhanced.py BENCH_LIVE TAVIMO_TEST_EFLV NODE_MEDIA_SERVER_APP_JS [ROUNDS, default 9]

(bench/live.sh's sibling, bench/live_enhanced.sh, finds the three.) The same pictures and sound
(320x240 at 25 fps, a keyframe a second, no B-frames, AAC) are made twice: HEVC by libx265 wrapped
into Enhanced FLV by the tests' writer (FourCC hvc1), and H.264 by libx264 written by ffmpeg as
legacy FLV. Both are published at once to node-media-server on 127.0.0.1 by rtmp_publish.py, the
same way and in real time, looping; the server relays each to HTTP-FLV. Then, round after round
and one stream after the other, each player opens each stream's HTTP-FLV address:
- the player: bench_live's child mode (PlayerCore as the program drives it), from its open to
  libmpv's first playback restart (its first frame decoded and handed to the null video output);
- the mpv command line (no outputs, its defaults): from loadfile to the first picture, i.e. its
  playback restart once a video output is configured. Debian's FFmpeg 5.1 reads no Enhanced FLV:
  on the HEVC stream mpv shows no picture, which is printed with what it took the video for.
The legacy stream goes out a second time, published by ffmpeg -re as bench_live feeds the server:
its figures against the first show what the publisher itself adds.
Figures: per player and stream the median (and range) over the rounds, and the ratios Enhanced /
legacy and mpv / player. Nothing is asserted. Before each open a pause of 0.5 to 1.5 s (the same
seeded draws in every run) spreads the joins over the streams' keyframe interval: the server sends
a viewer the pictures since the last keyframe at once, and how many those are changes how long a
player that probes the stream waits for more.
"""
import json
import os
import random
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIRST_PICTURE_LIMIT = 15.0  # seconds a player gets for its first picture
SOURCE_SECONDS = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, **kwargs):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, **kwargs)


def make_sources(eflv, folder):
    """The Enhanced HEVC FLV and the legacy H.264 FLV of the same source."""
    source = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=%d" % SOURCE_SECONDS,
              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=%d" % SOURCE_SECONDS]
    audio = ["-c:a", "aac", "-b:a", "64k", "-shortest"]
    ffmpeg = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
    hevc_mp4 = os.path.join(folder, "hevc.mp4")
    hevc = os.path.join(folder, "hevc.flv")
    h264 = os.path.join(folder, "h264.flv")
    run(ffmpeg + source + ["-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency",
                           "-x265-params", "log-level=error:keyint=25:min-keyint=25"] + audio + [hevc_mp4])
    run([eflv, hevc, hevc_mp4])
    run(ffmpeg + source + ["-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                           "-g", "25", "-pix_fmt", "yuv420p"] + audio + ["-f", "flv", h264])
    return hevc, h264


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def wait_until(seconds, done):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if done():
            return True
        time.sleep(0.1)
    return False


def first_video_byte(port, path):
    """What the server's HTTP-FLV of `path` starts its video with: the first video tag's first
    body byte (None when no video comes within 3 s)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=3) as s:
            s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path.encode())
            data = b""
            until = time.monotonic() + 3
            while time.monotonic() < until and len(data) < 65536:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return None
    head, _, body = data.partition(b"\r\n\r\n")
    if b"chunked" in head.lower():
        # Chunk sizes are read off; the FLV inside is what counts.
        flv, rest = b"", body
        while rest:
            line, _, rest = rest.partition(b"\r\n")
            try:
                n = int(line.split(b";")[0], 16)
            except ValueError:
                break
            flv, rest = flv + rest[:n], rest[n + 2:]
        body = flv
    if not body.startswith(b"FLV"):
        return None
    pos = int.from_bytes(body[5:9], "big") + 4
    while pos + 12 <= len(body):
        size = int.from_bytes(body[pos + 1:pos + 4], "big")
        if body[pos] & 0x1F == 9 and size > 0:
            return body[pos + 11:pos + 16]
        pos += 11 + size + 4
    return None


class Server:
    """node-media-server on two free ports of 127.0.0.1 and the two publishers."""

    def __init__(self, app_js, folder):
        self.rtmp = free_port()
        self.http = free_port()
        self.folder = folder
        config = os.path.join(folder, "nms.json")
        with open(config, "w") as f:
            json.dump({"bind": "127.0.0.1", "rtmp": {"port": self.rtmp}, "http": {"port": self.http},
                       "store": {"path": os.path.join(folder, "nms-data"), "maxHistory": 100},
                       "auth": {"play": False, "publish": False, "secret": "bench"},
                       "webadmin": {"enable": False},
                       "record": {"auto": False, "path": os.path.join(folder, "nms-rec")},
                       "notify": {"url": ""}}, f)
        self.log = open(os.path.join(folder, "nms.log"), "wb")
        self.processes = [subprocess.Popen(["node", app_js, "-c", config, "--no-admin"], stdout=self.log,
                                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)]

    def started(self):
        return wait_until(10, lambda: listening(self.rtmp))

    def publish(self, flv, name, fourccs=None):
        """Publishes `flv` as `name` by rtmp_publish.py, announcing `fourccs`; by ffmpeg -re when
        `fourccs` is None (a check of the publisher, on the legacy stream only)."""
        url = "rtmp://127.0.0.1:%d/live/%s" % (self.rtmp, name)
        if fourccs is None:
            args = ["ffmpeg", "-v", "error", "-re", "-stream_loop", "-1", "-i", flv, "-c", "copy", "-f", "flv", url]
        else:
            args = [sys.executable, os.path.join(HERE, "rtmp_publish.py"), "--loop"]
            if fourccs:
                args += ["--fourcc", fourccs]
            args += [flv, url]
        self.processes.append(subprocess.Popen(args,
                                               stdout=self.log, stderr=subprocess.STDOUT,
                                               stdin=subprocess.DEVNULL))
        return wait_until(10, lambda: first_video_byte(self.http, "/live/%s.flv" % name) is not None)

    def running(self):
        return all(p.poll() is None for p in self.processes)

    def url(self, name):
        return "http://127.0.0.1:%d/live/%s.flv" % (self.http, name)

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def tavimo_first_picture(bench_live, url):
    """Seconds from the player's open to its first picture (None when none came), and the size of
    the first picture libmpv decoded ("" for none: a restart with the sound alone)."""
    child = subprocess.Popen([bench_live, "--tavimo", url], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    opened = first = None
    size = ""
    until = time.monotonic() + FIRST_PICTURE_LIMIT
    buffer = b""
    try:
        # After the restart, a moment more for the size, which libmpv may report a little later.
        while (first is None or not size) and time.monotonic() < until:
            ready, _, _ = select.select([child.stdout], [], [], 0.2)
            if not ready:
                continue
            data = os.read(child.stdout.fileno(), 65536)
            if not data:
                break
            buffer += data
            *lines, buffer = buffer.split(b"\n")
            for line in lines:
                words = line.split()
                if words[:1] == [b"open"]:
                    opened = int(words[1])
                elif words[:1] == [b"restart"]:
                    first = int(words[1])
                    until = min(until, time.monotonic() + 2)
                elif words[:1] == [b"size"]:
                    size = "%sx%s" % (words[1].decode(), words[2].decode())
    finally:
        child.kill()
        child.wait()
    return ((first - opened) / 1000.0 if opened is not None and first is not None else None), size


class Mpv:
    """One mpv command line round through its IPC socket."""

    def __init__(self, folder):
        self.socket_path = os.path.join(folder, "mpv.sock")
        self.what_video = ""  # for a round without a picture: what mpv took the video for

    def first_picture(self, url):
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        mpv = subprocess.Popen(["mpv", "--no-config", "--vo=null", "--ao=null", "--idle=yes",
                                "--input-ipc-server=" + self.socket_path],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        ipc = socket.socket(socket.AF_UNIX)
        try:
            if not wait_until(10, lambda: self._connect(ipc)):
                return None
            send = lambda *command: ipc.sendall((json.dumps({"command": list(command)}) + "\n").encode())
            send("observe_property", 1, "vo-configured")
            started = time.monotonic()
            send("loadfile", url)
            restart = configured = None
            for message in self._messages(ipc, started + FIRST_PICTURE_LIMIT):
                event = message.get("event")
                if event == "playback-restart" and restart is None:
                    restart = time.monotonic()
                elif event == "property-change" and message.get("id") == 1 and message.get("data"):
                    configured = configured or time.monotonic()
                elif event == "end-file":
                    break
                if restart is not None and configured is not None:
                    break
            if restart is not None and configured is not None:
                return max(restart, configured) - started
            send("get_property", "track-list")
            self.what_video = self._video_track(ipc)
            return None
        finally:
            ipc.close()
            mpv.kill()
            mpv.wait()

    def _connect(self, ipc):
        try:
            ipc.connect(self.socket_path)
            return True
        except OSError:
            return False

    @staticmethod
    def _messages(ipc, until):
        """The JSON messages mpv sends on `ipc`, until the monotonic time `until` or its end."""
        buffer = b""
        while time.monotonic() < until:
            ready, _, _ = select.select([ipc], [], [], 0.2)
            if not ready:
                continue
            data = ipc.recv(65536)
            if not data:
                return
            buffer += data
            *lines, buffer = buffer.split(b"\n")
            for line in lines:
                yield json.loads(line)

    @classmethod
    def _video_track(cls, ipc):
        for message in cls._messages(ipc, time.monotonic() + 2):
            if "data" in message and isinstance(message["data"], list):
                videos = [t for t in message["data"] if t.get("type") == "video"]
                if not videos:
                    return "no video track"
                return "video track codec %r, %s" % (videos[0].get("codec"),
                                                     "selected" if videos[0].get("selected") else "not selected")
        return "no answer"


def summary(values):
    got = [v for v in values if v is not None]
    if not got:
        return "no picture in %d of %d rounds" % (len(values), len(values))
    text = "median %.3f s (%.3f–%.3f)" % (statistics.median(got), min(got), max(got))
    if len(got) < len(values):
        text += ", no picture in %d of %d rounds" % (len(values) - len(got), len(values))
    return text


def median(values):
    got = [v for v in values if v is not None]
    return statistics.median(got) if got else None


def ratio(a, b):
    return "×%.2f" % (a / b) if a is not None and b else "—"


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    bench_live, eflv, app_js = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 9
    with tempfile.TemporaryDirectory(prefix="tavimo-live-enhanced-") as folder:
        hevc, h264 = make_sources(eflv, folder)
        server = Server(app_js, folder)
        try:
            if not server.started():
                print("node-media-server did not start (see its log in %s)" % folder)
                return 1
            streams = [("Enhanced HEVC", "hevc", hevc, "hvc1"), ("legacy H.264", "h264", h264, ""),
                       ("legacy H.264, by ffmpeg -re", "h264ff", h264, None)]
            for title, name, flv, fourccs in streams:
                if not server.publish(flv, name, fourccs):
                    print("node-media-server serves no %s stream" % title)
                    return 1
            print("Live HTTP-FLV from node-media-server 4.4.3 on 127.0.0.1, published over RTMP by "
                  "rtmp_publish.py in real time; 320x240 25 fps, a keyframe a second, AAC; %d rounds" % rounds)
            for title, name, _, _ in streams:
                first = first_video_byte(server.http, "/live/%s.flv" % name)
                enhanced = first is not None and first[0] & 0x80
                print("  %s relayed to HTTP-FLV as %s" % (
                    title, "Enhanced FLV (FourCC %s)" % first[1:5].decode(errors="replace") if enhanced
                    else "legacy FLV (codec id %d)" % (first[0] & 0x0F) if first else "nothing"))
            sys.stdout.flush()
            mpv = Mpv(folder)
            figures = {(who, name): [] for who in ("tavimo", "mpv") for _, name, _, _ in streams}
            sizes = {name: [] for _, name, _, _ in streams}
            pauses = random.Random(20270104)
            for r in range(rounds):
                for _, name, _, _ in streams:
                    time.sleep(0.5 + pauses.random())
                    seconds, size = tavimo_first_picture(bench_live, server.url(name))
                    figures[("tavimo", name)].append(seconds)
                    sizes[name].append(size)
                    time.sleep(0.5 + pauses.random())
                    figures[("mpv", name)].append(mpv.first_picture(server.url(name)))
                print("  round %d of %d done" % (r + 1, rounds), file=sys.stderr)
            if not server.running():
                print("  (node-media-server or a publisher ended during the run: see %s)" % folder)
        finally:
            server.stop()

        print("\nOpen to first picture")
        for who in ("tavimo", "mpv"):
            for title, name, _, _ in streams:
                print("  %-7s %-28s %s" % (who, title, summary(figures[(who, name)])))
        for title, name, _, _ in streams:
            seen = sorted(set(sizes[name]))
            print("  (tavimo, %s: pictures decoded at %s)" % (title, ", ".join(
                "%s in %d of %d rounds" % (size or "no size", sizes[name].count(size), len(sizes[name]))
                for size in seen)))
        if all(v is None for v in figures[("mpv", "hevc")]):
            print("  (mpv, Debian's FFmpeg 5.1, reads no Enhanced FLV: on the HEVC stream, %s)" % mpv.what_video)
        m = {k: median(v) for k, v in figures.items()}
        print("\nRatios of the medians")
        print("  tavimo Enhanced HEVC / legacy H.264: %s" % ratio(m[("tavimo", "hevc")], m[("tavimo", "h264")]))
        print("  mpv / tavimo, legacy H.264:          %s" % ratio(m[("mpv", "h264")], m[("tavimo", "h264")]))
        print("  mpv / tavimo, Enhanced HEVC:         %s" % ratio(m[("mpv", "hevc")], m[("tavimo", "hevc")]))
        # The publisher's own share: the legacy stream sent by ffmpeg instead.
        print("  legacy H.264 by ffmpeg -re / by rtmp_publish.py: tavimo %s, mpv %s" % (
            ratio(m[("tavimo", "h264ff")], m[("tavimo", "h264")]), ratio(m[("mpv", "h264ff")], m[("mpv", "h264")])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
