#!/usr/bin/python3
"""A loopback RTSP server for the RTSP client's tests: serves one media file (Matroska with a
H.264 picture and optionally PCM sound) at rtsp://127.0.0.1:<port>/cam, optionally behind
a user name and password. Prints "READY <port>" once it listens; runs until killed."""
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", required=True)
    parser.add_argument("--audio", action="store_true", help="the file has a sound track too")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    launch = ("( filesrc location=\"%s\" ! matroskademux name=d "
              "d.video_0 ! queue ! rtph264pay name=pay0 pt=96 config-interval=1" % args.file)
    if args.audio:
        launch += " d.audio_0 ! queue ! audioconvert ! audio/x-raw,format=S16BE ! rtpL16pay name=pay1 pt=97"
    launch += " )"
    factory.set_launch(launch)
    factory.set_shared(True)
    if args.user:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "viewer")
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_role_from_structure(Gst.Structure.new_from_string(
            "viewer, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
        factory.set_permissions(permissions)
    server.get_mount_points().add_factory("/cam", factory)
    if server.attach(None) == 0:
        print("FAILED to listen", flush=True)
        return 1
    print("READY %d" % server.get_bound_port(), flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
