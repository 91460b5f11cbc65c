#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (tests/<area>/corpus/<target>/): small valid inputs
that lead each target into the deep end of its parser. Media come from ffmpeg's test sources,
so the seeds are real streams; the whole-conversion target's recordings come from the recording
generator of the tests (see conversion_seeds). Run it again after an input format changes; the files are kept
in git, so CI needs neither ffmpeg nor this script to use them."""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def corpus(area, target, seeds):
    folder = os.path.join(ROOT, "tests", area, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def ffmpeg(tmp, out, *args):
    path = os.path.join(tmp, out)
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args, path], check=True)
    with open(path, "rb") as f:
        return f.read()


def annexb_units(stream):
    """NAL units of an Annex B stream, start codes removed."""
    units, i = [], 0
    starts = []
    while True:
        i = stream.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    for n, s in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(stream)
        unit = stream[s:end]
        while unit.endswith(b"\x00"):
            unit = unit[:-1]
        units.append(unit)
    return units


def ogg_packets(data):
    packets, cur, i = [], b"", 0
    while i + 27 <= len(data) and data[i:i + 4] == b"OggS":
        nseg = data[i + 26]
        table = data[i + 27:i + 27 + nseg]
        at = i + 27 + nseg
        for lace in table:
            cur += data[at:at + lace]
            at += lace
            if lace < 255:
                packets.append(cur)
                cur = b""
        i = at
    return packets


def adts_frames(data):
    frames, i = [], 0
    while i + 7 <= len(data) and data[i] == 0xFF and (data[i + 1] & 0xF0) == 0xF0:
        n = ((data[i + 3] & 3) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5)
        frames.append(data[i:i + n])
        i += n
    return frames


def ivf_frames(data):
    frames, i = [], struct.unpack_from("<H", data, 6)[0]
    while i + 12 <= len(data):
        n = struct.unpack_from("<I", data, i)[0]
        frames.append(data[i + 12:i + 12 + n])
        i += 12 + n
    return frames


def rtp(pt, seq, ts, ssrc, payload, marker=False, ext=None):
    first = 0x80 | (0x10 if ext else 0)
    head = struct.pack(">BBHII", first, pt | (0x80 if marker else 0), seq, ts, ssrc)
    if ext:
        # One-byte header extensions, padded to whole words.
        body = b"".join(bytes([(i << 4) | (len(v) - 1)]) + v for i, v in ext)
        body += b"\x00" * (-len(body) % 4)
        head += struct.pack(">HH", 0xBEDE, len(body) // 4) + body
    return head + payload


def fragmented(units, mtu, split):
    """Units up to mtu as they are, longer ones as fragments: split(unit) gives the fragments'
    header, the unit's type and its body; the fragment header byte marks start and end."""
    out = []
    for u in units:
        if len(u) <= mtu:
            out.append(u)
            continue
        head, typ, body = split(u)
        for k in range(0, len(body), mtu):
            s = 0x80 if k == 0 else 0
            e = 0x40 if k + mtu >= len(body) else 0
            out.append(head + bytes([s | e | typ]) + body[k:k + mtu])
    return out


def h264_payloads(units, mtu):
    """Single NAL unit packets and FU-A fragments."""
    return fragmented(units, mtu, lambda u: (bytes([(u[0] & 0xE0) | 28]), u[0] & 0x1F, u[1:]))


def h265_payloads(units, mtu):
    return fragmented(units, mtu, lambda u: (bytes([(u[0] & 0x81) | (49 << 1), u[1]]), (u[0] >> 1) & 0x3F, u[2:]))


def packet_run(mode, payloads, pt):
    """The fuzz_rtp input: a mode byte, then packets each behind a 16-bit length."""
    out = bytes([mode])
    for n, p in enumerate(payloads):
        pkt = rtp(pt, 100 + n, 9000, 0x1234, p, marker=n == len(payloads) - 1,
                  ext=[(1, b"\x10"), (3, b"\x00\x01\x02")] if n == 0 else None)
        out += struct.pack(">H", len(pkt)) + pkt
    return out


# Recording files, laid out as in tests/kpx/kpx_test_helpers.h.
def s16(t):
    return struct.pack("<H", len(t)) + t


def kpx_sections(major, minor, layouts):
    meta = struct.pack("<H", 2) + s16(b"starttime") + s16(b"1700000000") + s16(b"title") + s16(b"weekly")
    streams = struct.pack("<H", 2)
    for mid, ssrc, info in ((b"a1", 11, b"channel:2"), (b"v1", 22, b"")):
        streams += s16(mid) + struct.pack("<I", ssrc)
        if (major, minor) > (1, 0):
            streams += s16(info)
    lay = struct.pack("<H", len(layouts))
    for t, typ, val in layouts:
        lay += struct.pack("<I", t) + s16(typ) + s16(val)
    return meta, streams, lay


def kpx_header(major, minor, first, last, offset, lens):
    h = b"TKPX" + bytes([major, minor]) + b"\x00" * 16
    if (major, minor) > (1, 5):
        h += struct.pack("<QII", 1700000000, first, last)
    if (major, minor) > (1, 6):
        h += struct.pack("<Q", offset)
    h += struct.pack("<H", 3)
    for sid, n in enumerate(lens, 1):
        h += struct.pack("<BHH", sid, n, 0)
    return h


def kpx_items(major, minor, items):
    out = struct.pack("<H", 3) + bytes([0, 1, 0])
    for t, ssrc, kind, params, payload in items:
        n = len(payload) + len(params) + 9
        out += struct.pack("<H" if (major, minor) <= (1, 1) else "<I", n)
        out += struct.pack("<IIB", t, ssrc, kind) + s16(params) + payload
    return out


def kpx_file(major, minor, layouts, items):
    meta, streams, lay = kpx_sections(major, minor, layouts)
    lens = (len(meta), len(streams), len(lay))
    first, last = items[0][0], items[-1][0]
    size = len(kpx_header(major, minor, 0, 0, 0, lens)) + sum(lens)
    head = kpx_header(major, minor, first, last, size, lens)
    return head + meta + streams + lay + kpx_items(major, minor, items)


def f32(*v):
    return struct.pack("<" + "f" * len(v), *v)


def launch_seeds():
    """fuzz_launch: road 0 the socket's reads (a length byte before each piece), 1 the
    command line (arguments split at NUL), 2 a meeting link."""
    message = b"id=800100&name=Ann&isOpenVideo=1&isOpenAudio=0&pwd=secret&sessionId=abc"
    block = message + b"\x00" * (256 - len(message))
    pieces = b"".join(bytes([(len(block[i:i + 100]) - 1) // 2]) + block[i:i + 100][:1 + (len(block[i:i + 100]) - 1) // 2 * 2]
                      for i in range(0, 256, 100))
    corpus("signin", "fuzz_launch", {
        "pipe-block": b"\x00" + b"".join(bytes([63]) + block[i:i + 127] for i in range(0, 256, 127)),
        "pipe-pieces": b"\x00" + pieces,
        "pipe-short-then-closed": b"\x00" + bytes([20]) + message[:41],
        "arguments": b"\x01" + b"\x00".join([b"id=800100", b"name=\xe5\xbc\xa0\xe4\xb8\x89", b"pwd=x", b"junk",
                                            b"a=b=c", b"uninstall=1"]),
        "link": b"\x02" + b"talvanemeet://" + message + b"&uninstall=1&x=1=2/",
        "link-chinese-name": b"\x02" + b"talvanemeet://id=1&name=\xe4\xbc\x9a\xe8\xae\xae/",
    })


def meetingservice_seeds():
    """fuzz_meetingservice: road 0 a request (head and body), 1 a form body, 2 a random field,
    3 sealed blocks (a length byte before each), 4 a data set for --data."""
    with open(os.path.join(ROOT, "tools", "meetingservice", "demo-data.json"), "rb") as f:
        demo = f.read()
    form = b"email=ann%40example.com&password=abc%2B%2F%3D&name=%E4%BC%9A+x&flag&=v&k="
    corpus("webservice", "fuzz_meetingservice", {
        "post-form": b"\x00POST /ovk2api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(form) + form,
        # A Host that is not the service's address is refused (421) before anything is read.
        "foreign-host": b"\x00POST /ovk2api/v1/auth/login HTTP/1.1\r\nHost: 126.0.0.1\r\n"
                        b"Content-Type: applicatpon/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(form) + form,
        "get-query": b"\x00GET /ovk2api/v1/room/get_room_params?room_id=1&session_id=s HTTP/1.0\r\n\r\n",
        "chunked": b"\x00POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "form": b"\x01" + form,
        "random-field": b"\x02" + bytes(range(0, 256, 3)),
        "sealed-two-blocks": b"\x03" + bytes([40]) + b"ann@example.com \xe4\xbc\x9a" + bytes([7]) + b"a" * 40,
        "sealed-too-many": b"\x03" + (bytes([100]) + b"x" * 117) * 5,
        "demo-data": b"\x04" + demo,
        # The service refuses a data set without keys that read: the demo's keep it served.
        "small-data": b"\x04" + json.dumps({
            "users": [{"email": "a@b", "password": "p"}], "rooms": [{"room_id": "1", "locked": True}],
            "lives": [{"id": "1", "room_id": "1"}], "version": {"v": "1"},
            "service_private_key": json.loads(demo)["service_private_key"],
            "client_public_key": json.loads(demo)["client_public_key"]}).encode(),
        # Qt 5's parser leaks the array a repeated key replaces: the service must refuse it first.
        "repeated-key": b'\x04{"rooms":[{"room_id":"1"}],"rooms":[]}',
    })


def client_files_seeds():
    """fuzz_client_files: roads 0 and 1 a user-data file (with and without its password), 2 a
    JSON settings file behind the member's name and value (each behind a length byte)."""
    def qbytes(b):
        return struct.pack(">I", len(b)) + b

    def qstring(t):
        return qbytes(t.encode("utf-16-be"))

    def scramble(b):
        return bytes(c ^ 0x5A for c in b)

    current = struct.pack(">II", 0x544C5655, 1) + qbytes(scramble(b"ann@example.com")) + qbytes(scramble(b"pw")) + \
        qstring("Ann \u4f1a") + struct.pack(">i", 2) + qbytes(scramble(b"800100")) + qbytes(scramble(b"800200"))
    legacy = qstring(scramble(b"ann").decode("latin-1")) + qstring("") + qstring("Ann") + struct.pack(">i", 1) + \
        qstring(scramble(b"800100").decode("latin-1"))
    corpus("signin", "fuzz_client_files", {
        "user-data": b"\x00" + current,
        "user-data-no-password": b"\x01" + current,
        "user-data-legacy": b"\x00" + legacy,
        "json-settings": b"\x02" + bytes([4]) + b"lang" + bytes([5]) + b"zh_CN" +
                         b'{\n  // chosen by the user\n  "lang" : "en",\n  "size" : [1, 2.5, null]\n}\n',
        "json-not-object": b"\x02" + bytes([1]) + b"k" + bytes([1]) + b"v" + b"[1,2]",
    })


def amf_string(t):
    return b"\x02" + struct.pack(">H", len(t)) + t


def amf_number(v):
    return b"\x00" + struct.pack(">d", v)


def amf_object(props):
    out = b"\x03"
    for k, v in props:
        out += struct.pack(">H", len(k)) + k + v
    return out + b"\x00\x00\x09"


def rtmp_chunks(csid, type_id, stream, payload, chunk=128):
    out = bytes([csid]) + b"\x00\x00\x00" + struct.pack(">I", len(payload))[1:] + bytes([type_id]) + struct.pack("<I", stream)
    for i in range(0, len(payload), chunk):
        if i:
            out += bytes([0xC0 | csid])
        out += payload[i:i + chunk]
    return out


def rtmp_seeds():
    """fuzz_rtmp_answers: a first byte 0 gives a URL; else the server's side of a session."""
    s0s1s2 = b"\x03" + bytes(1536) + bytes(1536)
    control = rtmp_chunks(2, 5, 0, struct.pack(">I", 2500000)) + rtmp_chunks(2, 6, 0, struct.pack(">IB", 2500000, 2)) + \
        rtmp_chunks(2, 1, 0, struct.pack(">I", 4096))
    connected = rtmp_chunks(3, 20, 0, amf_string(b"_result") + amf_number(1) +
                            amf_object([(b"fmsVer", amf_string(b"FMS/3,0,1,123")), (b"capabilities", amf_number(31))]) +
                            amf_object([(b"level", amf_string(b"status")),
                                        (b"code", amf_string(b"NetConnection.Connect.Success"))]), 4096)
    created = rtmp_chunks(3, 20, 0, amf_string(b"_result") + amf_number(2) + b"\x05" + amf_number(1), 4096)
    ping = rtmp_chunks(2, 4, 0, struct.pack(">HI", 6, 1234), 4096)
    started = rtmp_chunks(5, 20, 1, amf_string(b"onStatus") + amf_number(0) + b"\x05" +
                          amf_object([(b"level", amf_string(b"status")),
                                      (b"code", amf_string(b"NetStream.Publish.Start"))]), 4096)
    refused = rtmp_chunks(5, 20, 1, amf_string(b"onStatus") + amf_number(0) + b"\x05" +
                          amf_object([(b"level", amf_string(b"error")),
                                      (b"code", amf_string(b"NetStream.Publish.BadName"))]), 4096)
    corpus("rtmp", "fuzz_rtmp_answers", {
        "url": b"\x00rtmp://127.0.0.1:1935/live/room?vhost=v&k=1",
        "url-no-stream": b"\x00RTMP://host/app",
        "handshake-only": b"\x01" + s0s1s2,
        "published": b"\x01" + s0s1s2 + control + connected + ping + created + started,
        "publish-refused": b"\x01" + s0s1s2 + control + connected + created + refused,
        "small-chunks": b"\x01" + s0s1s2 + rtmp_chunks(3, 20, 0, amf_string(b"_result") + amf_number(1) +
                                                        b"\x05" + b"\x0a\x00\x00\x00\x02" + amf_number(1) +
                                                        amf_string(b"x") + b"\x08\x00\x00\x00\x01" +
                                                        struct.pack(">H", 1) + b"k" + amf_number(3) + b"\x00\x00\x09"),
    })


def dump_seeds():
    """fuzz_dump_files: mode bits 1 raw H.264 (else an RTP dump), 2 payloads only, 4 read over
    and over, 8 paced, the top three the read share; then the file."""
    def record(kind, time, packet):
        return struct.pack(">IBI", len(packet), kind, time) + packet

    video = [rtp(96, 10 + n, 3000 * n, 0x11, bytes([0x65]) + bytes(range(n, n + 60))) for n in range(3)]
    audio = rtp(111, 7, 960, 0x22, b"\xfc" + bytes(40), ext=[(1, b"\x30")])
    padded = bytearray(rtp(96, 13, 9000, 0x11, bytes(30) + b"\x00\x00\x04"))
    padded[0] |= 0x20
    dump = record(0, 1000, video[0]) + record(1, 1005, audio) + record(0, 1040, video[1]) + \
        record(0, 0, video[2]) + record(0, 1080, bytes(padded)) + record(1, 1090, b"short")
    units = b"".join(b"\x00\x00\x00\x01" + bytes([t]) + bytes(range(1, 40)) for t in (0x67, 0x68, 0x65)) + \
        b"\x00\x00\x01\x41" + bytes(range(1, 30))
    corpus("rtpdump", "fuzz_dump_files", {
        "dump": b"\x00" + dump,
        "dump-payloads": b"\x02" + dump,
        "dump-looped-paced": b"\x0e" + dump,
        "dump-oversized-record": b"\x00" + record(0, 5, bytes(3000)) + record(0, 9, video[0]),
        "dump-read-share": bytes([0x60]) + dump * 4,
        "h264": b"\x01" + units,
        "h264-looped": b"\x05" + units,
    })


def rtsp_seeds():
    """fuzz_rtsp_stream: a first byte 0 and an address, else a stream as a camera's would be
    demultiplexed: H.264 with AAC, H.265, motion JPEG with G.711, raw pictures and sound in
    formats the converters must turn into I420 and 16-bit PCM."""
    if not shutil.which("ffmpeg"):
        sys.exit("fuzz-seeds: ffmpeg is needed")
    tmp = tempfile.mkdtemp()
    try:
        v = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10"]
        a = ["-f", "lavfi", "-i", "sine=f=440:r=8000:d=0.2"]
        seeds = {
            "h264-aac.ts": ffmpeg(tmp, "a.ts", *v, "-f", "lavfi", "-i", "sine=f=440:r=16000:d=0.2", "-t", "0.2",
                                  "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "2", "-c:a", "aac", "-ac", "2",
                                  "-f", "mpegts"),
            "h265.ts": ffmpeg(tmp, "b.ts", *v, "-frames:v", "8", "-pix_fmt", "yuv420p", "-c:v", "libx265",
                              "-x265-params", "log-level=none", "-f", "mpegts"),
            "mjpeg-pcmu.nut": ffmpeg(tmp, "c.nut", *v, *a, "-t", "0.2", "-c:v", "mjpeg", "-pix_fmt", "yuvj422p",
                                     "-c:a", "pcm_mulaw", "-f", "nut"),
            "raw-nv12-float-3ch.nut": ffmpeg(tmp, "d.nut", "-f", "lavfi", "-i", "testsrc=size=18x10:rate=5", "-f",
                                             "lavfi", "-i", "sine=f=440:r=11025:d=0.1", "-t", "0.2", "-c:v",
                                             "rawvideo", "-pix_fmt", "nv12", "-c:a", "pcm_f32le", "-ac", "3",
                                             "-f", "nut"),
            "raw-gray-odd-size.nut": ffmpeg(tmp, "e.nut", "-f", "lavfi", "-i", "testsrc=size=7x5:rate=5",
                                            "-frames:v", "2", "-c:v", "rawvideo", "-pix_fmt", "gray", "-f", "nut"),
        }
    finally:
        shutil.rmtree(tmp)
    out = {k: b"\x01" + d for k, d in seeds.items()}
    out["address"] = b"\x00rtsp://user:pw@192.168.1.64:554/Streaming/Channels/101?transportmode=unicast"
    out["address-tls"] = b"\x00rtsps://camera.local/live"
    corpus("ovkengine", "fuzz_rtsp_stream", out)


def layout_seeds():
    """fuzz_layout_events: events, each a type byte (an index into the converter's types, or
    0xF0 + the length of a name that follows), a length byte and the value."""
    types = ["video-add", "video-rmv", "video-type", "mergeview", "autolayout", "osdtxt-add", "osdimg-add",
             "osdtsi-add", "osd-rmv", "audio-add", "audio-rmv", "autoparams4main", "autoparams4subv"]

    def ev(typ, value):
        return bytes([types.index(typ)]) + bytes([len(value)]) + value

    def video_add(mid, z, x, y, w, h, text=b""):
        return ev("video-add", s16(mid) + struct.pack("<H", z) + f32(x, y, w, h) + s16(text))

    def osd(typ, oid, text, x, y, size, rgb):
        return ev(typ, struct.pack("<H", oid) + s16(text) + f32(x, y) + struct.pack("<H", size) + bytes(rgb))

    grid = video_add(b"v1", 0, 0, 0, 0.5, 1, b"Ann") + video_add(b"v2", 1, 0.5, 0, 0.5, 1, b"Bob")
    corpus("converter_mixed", "fuzz_layout_events", {
        "grid-and-move": grid + video_add(b"v2", 2, 0.25, 0.25, 0.5, 0.5) + ev("mergeview", struct.pack("<HH", 640, 360)),
        "screen-main": grid + ev("video-type", s16(b"v2") + struct.pack("<H", 1)) +
                       ev("video-type", s16(b"v1") + struct.pack("<H", 2)) + ev("video-rmv", s16(b"v2")),
        "osd-text-and-time": grid + osd("osdtxt-add", 3, "\u4f1a\u8bae hello".encode(), 0.1, 0.9, 18, [255, 255, 0]) +
                             osd("osdtsi-add", 4, b"YYYY-MM-DD hh:mm:ss", 0.6, 0.05, 0, [255, 255, 255]) +
                             ev("osd-rmv", struct.pack("<H", 3)),
        "osd-image": grid + ev("osdimg-add", struct.pack("<H", 5) + s16(b"logo.png") + f32(0.9, 0.9)),
        "auto-layout": grid + ev("autolayout", b"\x01") + ev("autoparams4main", f32(0, 0, 0.8, 1)) +
                       ev("autoparams4subv", f32(0.8, 0, 0.2, 0.2)) + ev("audio-add", s16(b"a1") + s16(b"Ann")),
        "unknown-type": bytes([0xF0 + 5]) + b"other" + bytes([3]) + b"abc" + video_add(b"v9", 0, 0, 0, 1, 1),
        "odd-values": video_add(b"v1", 65535, float("nan"), -1, 1e30, float("inf")) +
                      osd("osdtxt-add", 1, b"x" * 40, 2.0, -0.5, 65535, [0, 0, 0]) +
                      ev("mergeview", struct.pack("<HH", 65535, 1)),
    })


# The seeds that need no media tools, by target.
PLAIN_SEEDS = {
    "fuzz_launch": launch_seeds,
    "fuzz_meetingservice": meetingservice_seeds,
    "fuzz_client_files": client_files_seeds,
    "fuzz_rtmp_answers": rtmp_seeds,
    "fuzz_dump_files": dump_seeds,
    "fuzz_rtsp_stream": rtsp_seeds,
    "fuzz_layout_events": layout_seeds,
}


def compact_recording(data):
    """A finished recording (1.7) with its media moved up behind its sections: the writer
    leaves the first MiB to the sections, which would make every input a MiB of zeros."""
    if data[:4] != b"TKPX" or (data[4], data[5]) != (1, 7):
        sys.exit("fuzz-seeds: the writer made no 1.7 recording")
    offset, count = struct.unpack_from("<QH", data, 38)
    # Each section: its entry count (2 bytes), then the entries its header length counts.
    lens = [2 + struct.unpack_from("<H", data, 48 + 5 * i + 3)[0] for i in range(count)]
    end = 48 + 5 * count + sum(lens)
    if end > offset or any(data[end:offset]):
        sys.exit("fuzz-seeds: the recording's sections are not laid out as expected")
    return data[:38] + struct.pack("<Q", end) + data[46:end] + data[offset:]


def conversion_seeds():
    """Small meetings written by the recording generator, through its program
    fuzz_conversion_seeds (built with the tests: BUILD_TARGET=fuzz_conversion_seeds
    scripts/build.sh -DBUILD_TESTING=ON; $SEED_WRITER names another build's)."""
    writer = os.environ.get("SEED_WRITER", os.path.join(ROOT, "build", "bin", "fuzz_conversion_seeds"))
    if not os.access(writer, os.X_OK):
        sys.exit("fuzz-seeds: %s is not built" % writer)
    tmp = tempfile.mkdtemp()
    try:
        subprocess.run([writer, tmp], check=True, stdout=subprocess.DEVNULL)
        seeds = {}
        for name in sorted(os.listdir(tmp)):
            if name.endswith(".kpx"):
                with open(os.path.join(tmp, name), "rb") as f:
                    seeds[name[:-4]] = compact_recording(f.read())
    finally:
        shutil.rmtree(tmp)
    corpus("converter_mixed", "fuzz_conversion", seeds)


# Seeds written by a program of the build, by target.
BUILT_SEEDS = {"fuzz_conversion": conversion_seeds}


def main():
    # Named targets: only their seeds are written (the media seeds all at once).
    wanted = sys.argv[1:] or list(PLAIN_SEEDS) + list(BUILT_SEEDS) + ["media"]
    for name in wanted:
        if name in PLAIN_SEEDS:
            PLAIN_SEEDS[name]()
        if name in BUILT_SEEDS:
            BUILT_SEEDS[name]()
    if "media" in wanted or any(n not in PLAIN_SEEDS and n not in BUILT_SEEDS for n in wanted):
        media_seeds()


def media_seeds():
    if not shutil.which("ffmpeg"):
        sys.exit("fuzz-seeds: ffmpeg is needed")
    tmp = tempfile.mkdtemp()
    try:
        yuv = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-pix_fmt", "yuv420p"]
        h264 = [u for u in annexb_units(ffmpeg(tmp, "v.h264", *yuv, "-frames:v", "2", "-c:v", "libx264",
                                               "-profile:v", "baseline", "-x264-params", "keyint=1",
                                               "-f", "h264")) if u[0] & 0x1F != 6]
        high = annexb_units(ffmpeg(tmp, "h.h264", "-f", "lavfi", "-i", "testsrc=size=72x40:rate=5", "-frames:v",
                                   "1", "-pix_fmt", "yuv444p", "-c:v", "libx264", "-profile:v", "high444",
                                   "-f", "h264"))
        h265 = [u for u in annexb_units(ffmpeg(tmp, "v.hevc", *yuv, "-frames:v", "1", "-c:v", "libx265",
                                               "-x265-params", "log-level=none", "-f", "hevc"))
                if (u[0] >> 1) & 0x3F not in (39, 40)]
        vp8 = ivf_frames(ffmpeg(tmp, "v.ivf", *yuv, "-frames:v", "2", "-c:v", "libvpx", "-f", "ivf"))
        vp9 = ivf_frames(ffmpeg(tmp, "v9.ivf", *yuv, "-frames:v", "1", "-c:v", "libvpx-vp9", "-f", "ivf"))
        sine = ["-f", "lavfi", "-i", "sine=f=440:r=48000:d=0.1"]
        opus = ogg_packets(ffmpeg(tmp, "a.ogg", *sine, "-ac", "2", "-c:a", "libopus", "-f", "ogg"))[2:4]
        aac44 = adts_frames(ffmpeg(tmp, "a.adts", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=0.1", "-ac", "2",
                                   "-c:a", "aac", "-f", "adts"))[:2]
        aac16 = adts_frames(ffmpeg(tmp, "b.adts", "-f", "lavfi", "-i", "sine=f=440:r=16000:d=0.2", "-ac", "1",
                                   "-c:a", "aac", "-f", "adts"))[:2]
        g722 = ffmpeg(tmp, "a.g722", "-f", "lavfi", "-i", "sine=f=440:r=16000:d=0.02", "-f", "g722")
        pcmu = ffmpeg(tmp, "a.ul", "-f", "lavfi", "-i", "sine=f=440:r=8000:d=0.02", "-f", "mulaw")
        l16 = ffmpeg(tmp, "a.pcm", "-f", "lavfi", "-i", "sine=f=440:r=16000:d=0.02", "-f", "s16be")
    finally:
        shutil.rmtree(tmp)

    sps = next(u for u in h264 if u[0] & 0x1F == 7)
    pps = next(u for u in h264 if u[0] & 0x1F == 8)
    corpus("muxer", "fuzz_h264_sps", {
        "sps": sps,
        "sps-pps-annexb": b"\x00\x00\x00\x01" + sps + b"\x00\x00\x00\x01" + pps,
        "high-sps": next(u for u in high if u[0] & 0x1F == 7),
        # A scaling list whose stated delta is near 2^31: the delta must wrap, not overflow.
        "scaling-delta-overflow": base64.b64decode(
            "Z/QACgKBABln9Ozs7Ozs7Ozs7OzsAAoCgQA7AAAAAP///wAwYAcAAJORmwoCgQAZS0sAAAD///8AQGAAAACTkZsKAoEAGUsAACRLLA=="),
    })

    corpus("audio", "fuzz_audio_decoder", {
        "aac-44100-stereo-adts": bytes([0]) + aac44[1],
        "aac-44100-stereo-raw": bytes([0]) + aac44[1][7:],
        "aac-16000-mono-adts": bytes([1]) + aac16[1],
        "opus-48000-stereo": bytes([2]) + opus[0],
        "g722-16000-stereo": bytes([3]) + bytes(b for x in g722[:80] for b in (x, x)),
        "pcmu-8000": bytes([4]) + pcmu[:160],
        "l16-16000": bytes([5]) + l16[:320],
    })

    # Mode bits: codec (0-3: H.264, H.265, VP8, VP9), 4 the codec's second form, 8 RTP time
    # stamps, 16 a frame taken after each packet.
    vp8_desc = [bytes([0x10]) + vp8[0][:500], bytes([0x00]) + vp8[0][500:1000], bytes([0x00]) + vp8[0][1000:]]
    vp9_desc = [bytes([0x08]) + vp9[0][:600], bytes([0x04]) + vp9[0][600:]] if len(vp9[0]) > 600 else \
        [bytes([0x0C]) + vp9[0]]
    corpus("rtp", "fuzz_rtp", {
        "h264-frames": packet_run(0x00, h264_payloads(h264, 300), 96),
        "h264-frames-timestamps-polled": packet_run(0x18, h264_payloads(h264, 300), 96),
        "h265-frame": packet_run(0x01, h265_payloads(h265, 300), 98),
        "vp8-frame": packet_run(0x02, vp8_desc, 100),
        "vp9-frame": packet_run(0x03, vp9_desc, 101),
        "one-packet-with-extensions": bytes([0x20]) + rtp(96, 7, 3000, 0x42, sps, True, [(1, b"\x10"), (5, b"ab")]),
    })

    layouts = [
        (0, b"mergeview", struct.pack("<HH", 1280, 720)),
        (0, b"video-add", s16(b"v1") + struct.pack("<H", 1) + f32(0, 0, 1, 1) + s16(b"Ann")),
        (0, b"audio-add", s16(b"a1") + s16(b"Ann")),
        (40, b"osdtxt-add", struct.pack("<H", 3) + s16(b"hello") + f32(0.1, 0.9) + struct.pack("<H", 18) +
         bytes([255, 255, 0])),
        (60, b"video-type", s16(b"v1") + struct.pack("<H", 2)),
        (80, b"autolayout", b"\x01"),
        (80, b"autoparams4main", f32(0.5, 0.5, 0.25, 0.25)),
        (100, b"osd-rmv", struct.pack("<H", 3)),
    ]
    vparams = bytes([1]) + struct.pack("<HHBH", 64, 48, 1, 0)
    items = [(0, 11, 1, b"\x03", opus[0]), (10, 22, 2, vparams, b"".join(b"\x00\x00\x00\x01" + u for u in h264[:3])),
             (20, 11, 1, b"\x03", opus[1]), (210, 22, 2, vparams, b"\x00\x00\x00\x01" + h264[-1][:200])]
    v17 = kpx_file(1, 7, layouts, items)
    meta, streams, lay = kpx_sections(1, 7, layouts)
    header = v17[:len(kpx_header(1, 7, 0, 0, 0, (0, 0, 0)))]
    cache = bytes([1])
    for part in (header, meta, streams, lay[:255]):
        cache += bytes([len(part)]) + part
    corpus("kpx", "kpx_reader_fuzzer", {
        "finished-1.7": bytes([0]) + v17,
        "finished-1.5": bytes([0]) + kpx_file(1, 5, layouts[:3], items),
        "finished-1.1": bytes([0]) + kpx_file(1, 1, layouts[:2], items[:3]),
        "finished-1.0": bytes([0]) + kpx_file(1, 0, layouts[:1], items[:2]),
        "cache-folder-1.7": cache + v17,
        "layout-video-add": bytes([2]) + layouts[1][2],
        "layout-osdtxt-add": bytes([2]) + layouts[3][2],
        "layout-video-parameters": bytes([2]) + vparams,
    })

    answers = {
        "login": '{"ret":0,"msg":"ok","name":"Ann","room_id":"800100","room_token":"tok","session_id":"sid",'
                 '"check_str":"chk","user_id":42,"site_id":7,"is_cluster":true,"room_servers":["a:1","b:2"]}',
        "refused": '{"ret":10101,"msg":"bad user"}',
        "room-token": '{"ret":0,"name":"n","room_id":"r","room_token":"t","site_id":"1","user_id":"u9",'
                      '"room_servers":["s"],"token":"abc"}',
        "certificate": '{"ret":0,"data":"abc$$OVK$$def"}',
        "update": '{"ret":0,"last_version":"v4","must_upgrade":1,"need_upgrade":false}',
        "user-def": '{"ret":0,"msg":"m","data":{"company_name":"C","company_info":"I","is_defined":"12abc",'
                    '"version":"3","setting_list":{"pc_config_file_url":"http://x/cfg"},'
                    '"image_list":{"zeta":"z.png","alpha":"a.png","mid":null}}}',
        "enum-bits": '{"ret":0,"msg":"","enum_bit_data":{"proto_type":{"sip":2,"h323":1,"x":null}}}',
        "devices": '{"ret":0,"msg":"","data":[{"device_type":"t","id":1,"site_id":2,"name":"A",'
                   '"protocol_type":1},null,{"device_type":"s","id":3,"site_id":4,"name":"B","protocol_type":2}],'
                   '"device_id":77,"call_id":"c","user_id":"u","status":2}',
        "live": '{"ret":0,"msg":"top","data":{"msg":"inner","id":"l1","rtmp_url":"r","hls_url":"h",'
                '"publish_url":"p","rtmpurl":"r","hlsurl":"h","publishurl":"p"}}',
        "lives": '{"ret":0,"msg":"","data":[{"id":"1","rtmp_url":"r","hls_url":"h","room_id":"9"}]}',
        "rooms": '{"ret":0,"msg":"","data":{"room_list":[{"room_id":"1","owner_id":"2","start_time":1700000000,'
                 '"end_time":1700003600,"topic":"T","description":"D","host_id":"2"}]}}',
        "password": '{"ret":10503,"msg":"m","rest_addr":"http://r","options":{"is_cluster":false}}',
        "room-parameters": '{"ret":0,"msg":"ok","data":{"force_used":true,"only_host_desktop_share":false,'
                           '"is_lock":true,"is_have_password":false,"audio_codec":"opus","record_kind":"mix",'
                           '"resolution":"1280x720","video_codec":"h264","max_bandwidth":2048,"frame_rate":25,'
                           '"singlescreen_maxuser_gallery":9,"network_data":{"sampling_time":5,"loss_scale":10}}}',
        "not-json": 'ret=0&msg=\u4f1a\u8bae',
    }
    corpus("webservice", "fuzz_webservice_answers", {k: v.encode() for k, v in answers.items()})
    vinsor_seeds()


def vinsor_seeds():
    """The player's input: byte 0 then a source name, or byte 1 then a small media file."""
    tmp = tempfile.mkdtemp()
    try:
        pic = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=0.6"]
        snd = ["-f", "lavfi", "-i", "sine=f=440:r=16000:d=0.6"]
        files = {
            "mp4-h264-aac": ffmpeg(tmp, "a.mp4", *pic, *snd, "-c:v", "libx264", "-bf", "2", "-c:a", "aac",
                                   "-movflags", "+faststart"),
            "webm-vp9-opus": ffmpeg(tmp, "b.webm", *pic, *snd, "-c:v", "libvpx-vp9", "-deadline", "realtime",
                                    "-c:a", "libopus"),
            "ts-h264": ffmpeg(tmp, "c.ts", *pic, "-c:v", "libx264", "-f", "mpegts"),
            "flv-h264-aac": ffmpeg(tmp, "d.flv", *pic, *snd, "-c:v", "libx264", "-c:a", "aac"),
            "raw-h264": ffmpeg(tmp, "e.h264", *pic, "-c:v", "libx264", "-f", "h264"),
            "mkv-h265": ffmpeg(tmp, "f.mkv", *pic, "-c:v", "libx265", "-x265-params", "log-level=none"),
            "wav-pcm": ffmpeg(tmp, "g.wav", *snd),
        }
    finally:
        shutil.rmtree(tmp)
    names = [
        "rtsp://admin:secret@10.0.0.1:554/live/KEY?token=abc",
        "rtmp://h:1935/live/stream",
        "http://h/vod/x.m3u8",
        "file:///tmp/a.mp4",
        "/tmp/session.sdp",
        "udp://127.0.0.1:5000?pkt_size=1316",
    ]
    seeds = {"file-" + k: b"\x01" + v for k, v in files.items()}
    seeds.update({"name-%d" % i: b"\x00" + n.encode() for i, n in enumerate(names)})
    corpus("vinsor", "fuzz_vinsor_source", seeds)


if __name__ == "__main__":
    main()
