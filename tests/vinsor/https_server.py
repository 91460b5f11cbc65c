#!/usr/bin/python3
# A loopback HTTPS server for the player's tests: serves a folder over TLS with a certificate
# of its own, and answers /to-self with a redirect to /clip.mp4 and /to-http with a redirect to a
# plain http address.
# Arguments: port folder certificate key redirect-target
import http.server
import ssl
import sys

port, folder, certificate, key, target = sys.argv[1:6]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def do_GET(self):
        if self.path == "/to-self":
            # A redirect with a body of its own, sent in one piece with its head: the client
            # leaves the body unread.
            self.wfile.write(b"HTTP/1.1 302 Found\r\nLocation: /clip.mp4\r\nContent-Length: 5\r\n"
                             b"Connection: close\r\n\r\nmoved")
            self.close_connection = True
            return
        if self.path == "/to-http":
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
