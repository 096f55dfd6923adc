#!/usr/bin/env python3
# Joining recorder parts and cutting pieces, tavimo-flv beside ffmpeg's stream copy, in one run.
#   bench/join_cut.py [BUILD_DIR]      (PART_SECONDS=30 RUNS=3 by default)
# Join: ten H.264 + AAC parts made by ffmpeg in a temporary folder, one at another picture size,
# two whose timestamps start again at 0 in the middle (a server's new publish session written into
# the same file). Joined by `tavimo-flv join` (FLV and MP4) and by `ffmpeg -f concat -c copy` (the
# same), and for each: timestamps that go back, the length against the sum of the parts, the
# audio-video offset at every join against the part's own, pictures that fail to decode and those
# at the other size, `tavimo-flv check`, mpv playing it to the end, and the time (best of RUNS,
# warm cache). Cut: ten pieces of the joined FLV by `tavimo-flv cut` and by
# `ffmpeg -ss FROM -to TO -i IN -c copy`: whether the first picture is a keyframe, where the piece
# starts and how long it is against what was asked, and the time. Figures only; nothing asserted.
import json
import os
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build-test"))
tool = os.path.join(build, "tools", "tavimo-flv")
seconds = int(os.environ.get("PART_SECONDS", "30"))
runs = int(os.environ.get("RUNS", "3"))
FRAME = 40  # ms, 25 frames a second


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def encode(path, secs, size="640x360", tone=440):
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25:duration={secs}",
         "-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=44100:duration={secs}",
         "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-bf", "2", "-c:a", "aac", "-b:a", "96k", path],
        check=True)


def packets(path):
    out = run(["ffprobe", "-v", "error", "-show_entries", "packet=codec_type,dts,pts,duration_time,dts_time,flags",
               "-of", "json", path]).stdout
    result = {"video": [], "audio": []}
    for p in json.loads(out or "{}").get("packets", []):
        if p.get("dts_time") is None:
            continue
        t = round(float(p["dts_time"]) * 1000)
        d = round(float(p.get("duration_time", 0) or 0) * 1000)
        result.setdefault(p["codec_type"], []).append((t, d, "K" in p.get("flags", "")))
    return result


def length(pk):
    everything = pk["video"] + pk["audio"]
    return max(t + d for t, d, _ in everything) - min(t for t, _, _ in everything)


def backwards(stream):
    return sum(1 for a, b in zip(stream, stream[1:]) if b[0] < a[0])


def first_from(stream, at):
    later = [t for t, _, _ in stream if t >= at]
    return min(later) if later else None


def decode_report(path):
    errors = run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"]).stderr.strip().splitlines()
    sizes = run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=width,height", "-of",
                 "csv=p=0", path]).stdout.split()
    counts = {}
    for s in sizes:
        s = "x".join(s.strip(",").split(",")[:2])
        counts[s] = counts.get(s, 0) + 1
    return len(errors), counts


def check(path):
    if not path.endswith(".flv"):
        return "-"
    r = run([tool, "check", path])
    last = [l for l in r.stdout.splitlines() if "fatal" in l]
    return (last[-1].split(": ", 1)[1] if last else r.stdout.strip()) + f" (exit {r.returncode})"


def mpv(path):
    r = run(["mpv", "--no-config", "--vo=null", "--ao=null", "--ao-null-untimed", "--untimed",
             "--msg-level=all=error,cplayer=info", path])
    lines = [l.strip() for l in (r.stdout + r.stderr).splitlines() if l.strip()]
    sizes = [l.split()[2] for l in lines if l.startswith("VO: [null]")]
    errors = [l for l in lines if "rror" in l or "nvalid" in l]
    return f"exit {r.returncode}, pictures shown at {' > '.join(sizes)}, {len(errors)} error lines"


def best(command):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        r = run(command)
        times.append(time.perf_counter() - start)
        if r.returncode != 0:
            return None, r.stdout + r.stderr
    return min(times), ""


def main():
    if not os.access(tool, os.X_OK):
        sys.exit(f"missing: {tool} (build first)")
    work = tempfile.mkdtemp(prefix="tavimo-join-")
    print(f"# {work}: ten parts of {seconds} s, 640x360 H.264 (GOP 2 s) + AAC; part 4 at 1280x720;"
          f" parts 3 and 7 with timestamps starting again at 0 half-way")
    parts, lengths, offsets = [], [], []
    for i in range(1, 11):
        path = os.path.join(work, f"part{i:02}.flv")
        if i in (3, 7):
            a, b = path + ".a.flv", path + ".b.flv"
            encode(a, seconds // 2, tone=300 + 40 * i)
            encode(b, seconds - seconds // 2, tone=300 + 40 * i)
            with open(path, "wb") as out:
                out.write(open(a, "rb").read())
                out.write(open(b, "rb").read()[13:])
            pa, pb = packets(a), packets(b)
            lengths.append(length(pa) + length(pb))
            pk = pa
            os.remove(a)
            os.remove(b)
        else:
            encode(path, seconds, size="1280x720" if i == 4 else "640x360", tone=300 + 40 * i)
            pk = packets(path)
            lengths.append(length(pk))
        offsets.append(pk["audio"][0][0] - pk["video"][0][0])
        parts.append(path)
    expected = sum(lengths)
    concat_list = os.path.join(work, "list.txt")
    with open(concat_list, "w") as f:
        for p in parts:
            f.write(f"file '{p}'\n")
    # Where ffmpeg's concat puts each part: after the durations it reads from the parts.
    durations = [float(run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", p])
                       .stdout.strip() or 0) * 1000 for p in parts]
    print(f"sum of the parts: {expected / 1000:.3f} s; "
          f"input {sum(os.path.getsize(p) for p in parts) / 1e6:.1f} MB")
    print()

    rows = []
    for name, out, command in [
        ("tavimo-flv join -> FLV", "ours.flv", lambda o: [tool, "join", "--overwrite"] + parts + [o]),
        ("ffmpeg -f concat -c copy -> FLV", "ffmpeg.flv",
         lambda o: ["ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", concat_list, "-c", "copy", o]),
        ("tavimo-flv join -> MP4", "ours.mp4", lambda o: [tool, "join", "--overwrite"] + parts + [o]),
        ("ffmpeg -f concat -c copy -> MP4", "ffmpeg.mp4",
         lambda o: ["ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", concat_list, "-c", "copy", o]),
    ]:
        out = os.path.join(work, out)
        seconds_taken, failure = best(command(out))
        row = {"name": name, "time": seconds_taken}
        rows.append(row)
        print(f"== {name}")
        if seconds_taken is None:
            print(f"   failed: {failure.strip()[:300]}")
            continue
        starts = None
        if name.startswith("tavimo"):
            listing = run(command(out)).stdout
            starts = [round(float(l.rsplit(" at ", 1)[1].split()[0]) * 1000) for l in listing.splitlines()
                      if l.startswith("  ")]
        else:
            starts = [round(sum(durations[:i])) for i in range(len(parts))]
        pk = packets(out)
        base = min(t for t, _, _ in pk["video"] + pk["audio"])
        got = length(pk)
        worst_offset = 0
        for i, at in enumerate(starts[1:], 1):
            v = first_from(pk["video"], base + at - FRAME // 2)
            a = first_from(pk["audio"], base + at - FRAME // 2)
            if v is None or a is None:
                worst_offset = float("inf")
                continue
            worst_offset = max(worst_offset, abs((a - v) - offsets[i]))
        errors, sizes = decode_report(out)
        print(f"   time (best of {runs}): {seconds_taken:.3f} s; size {os.path.getsize(out) / 1e6:.1f} MB")
        print(f"   timestamps going back: video {backwards(pk['video'])}, audio {backwards(pk['audio'])}")
        print(f"   length {got / 1000:.3f} s, off the sum of the parts by {(got - expected)} ms "
              f"(one frame per join allows {FRAME * 9} ms)")
        print(f"   audio-video offset at the nine joins against the part's own: worst {worst_offset} ms")
        print(f"   decoder errors: {errors}; pictures by size: {sizes}")
        print(f"   tavimo-flv check: {check(out)}")
        print(f"   mpv: {mpv(out)}")
    print()
    for kind in ("FLV", "MP4"):
        ours = next(r for r in rows if r["name"] == f"tavimo-flv join -> {kind}")["time"]
        theirs = next(r for r in rows if r["name"] == f"ffmpeg -f concat -c copy -> {kind}")["time"]
        if ours and theirs:
            print(f"join -> {kind}: tavimo-flv {ours:.3f} s, ffmpeg {theirs:.3f} s, ratio {ours / theirs:.2f}")
    print()

    source = os.path.join(work, "ours.flv")
    total = length(packets(source))
    keys = [t for t, _, k in packets(source)["video"] if k]
    print(f"== ten cuts of the joined FLV ({total / 1000:.1f} s, a keyframe every 2 s and at each join)")
    print("   asked [from, to) | tavimo-flv: start, start off, 1st key, length off | "
          "ffmpeg -ss -to -c copy: 1st key, length off the asked, says where")
    step = total / 11
    ours_time = theirs_time = 0.0
    for i in range(10):
        start_ms = int(step * (i + 0.5)) + 333 * i % 1700
        end_ms = start_ms + 4000 + 1300 * i
        ours_out = os.path.join(work, f"cut{i}.flv")
        theirs_out = os.path.join(work, f"cut{i}-ffmpeg.flv")
        t0 = time.perf_counter()
        r = run([tool, "cut", "--overwrite", "--from", f"{start_ms / 1000}", "--to", f"{end_ms / 1000}", source,
                 ours_out])
        ours_time += time.perf_counter() - t0
        t0 = time.perf_counter()
        f = run(["ffmpeg", "-v", "error", "-y", "-ss", f"{start_ms / 1000}", "-to", f"{end_ms / 1000}", "-i", source,
                 "-c", "copy", theirs_out])
        # ffmpeg's piece starts on the keyframe before FROM as well, says nothing, and counts its
        # length from FROM.
        theirs_time += time.perf_counter() - t0
        said = r.stdout.strip()
        real = round(float(said.split("starts at ", 1)[1].split()[0]) * 1000) if "starts at" in said else None
        pk, fk = packets(ours_out), packets(theirs_out) if f.returncode == 0 else None
        ours_len = length(pk)
        key_before = max(k for k in keys if k <= start_ms)
        line = (f"   [{start_ms / 1000:7.3f}, {end_ms / 1000:7.3f}) | {real / 1000 if real is not None else '?':7.3f} s, "
                f"{start_ms - real if real is not None else '?':5} ms before, "
                f"{'yes' if pk['video'] and pk['video'][0][2] else 'NO'}, "
                f"{ours_len - (end_ms - real) if real is not None else '?':+4} ms |")
        if fk and fk["video"]:
            their_len = length(fk)
            line += (f" {'yes' if fk['video'][0][2] else 'NO'}, {their_len - (end_ms - start_ms):+5} ms "
                     f"(keyframe at {key_before / 1000:.3f} s), nothing")
        else:
            line += f" failed: {f.stderr.strip()[:80]}"
        print(line)
    print(f"   time for the ten: tavimo-flv {ours_time:.3f} s, ffmpeg {theirs_time:.3f} s")


if __name__ == "__main__":
    main()
