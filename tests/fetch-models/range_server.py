"""A small HTTPS file server on loopback for the model fetcher's test.

Serves the files of one folder with byte ranges ("Range: bytes=N-" and "bytes=N-M"), logs every
request as "<path> <range or ->" to a file, and can cut the first transfer of a file short
(--cut NAME=BYTES: it sends the full length in its headers, then only BYTES of the body, then
closes), as a broken connection does. The port it listens on is written to --port-file.

usage: range_server.py --root DIR --cert PEM --key PEM --port-file FILE --log FILE [--cut NAME=BYTES]
"""

import argparse
import http.server
import os
import re
import ssl
import threading

RANGE = re.compile(r"^bytes=(\d+)-(\d*)$")


def make_handler(args, cuts, lock):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            name = os.path.basename(self.path.split("?", 1)[0])
            requested = self.headers.get("Range")
            with lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(f"{self.path} {requested or '-'}\n")
            path = os.path.join(args.root, name)
            if not name or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                body = f.read()
            start, end = 0, len(body)
            status = 200
            if requested:
                match = RANGE.match(requested)
                if not match or int(match.group(1)) >= len(body):
                    self.send_response(416)
                    self.send_header("Content-Range", f"bytes */{len(body)}")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                start = int(match.group(1))
                if match.group(2):
                    end = min(end, int(match.group(2)) + 1)
                status = 206
            self.send_response(status)
            self.send_header("Content-Length", str(end - start))
            self.send_header("Accept-Ranges", "bytes")
            if status == 206:
                self.send_header("Content-Range", f"bytes {start}-{end - 1}/{len(body)}")
            self.end_headers()
            with lock:
                cut = cuts.pop(name, None) if not requested else None
            if cut is not None:
                self.wfile.write(body[start:start + cut])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            self.wfile.write(body[start:end])

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cut", action="append", default=[])
    args = parser.parse_args()
    cuts = {}
    for item in args.cut:
        name, count = item.split("=", 1)
        cuts[name] = int(count)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args, cuts, threading.Lock()))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    temp = args.port_file + ".tmp"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(temp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
