"""The benchmark's peer: Debian's python3-terminado serving named terminals running bash, each
websocket at /websocket/<name>, with TCP_NODELAY set like murveld's. Run by bench/streaming.
Usage: /usr/bin/python3 bench/terminado_peer.py PORT
"""
import sys

import tornado.ioloop
import tornado.web
from terminado import NamedTermManager, TermSocket


class NoDelayTermSocket(TermSocket):
    def open(self, url_component=None):
        self.set_nodelay(True)
        super().open(url_component)

    def check_origin(self, origin):
        return True


def main():
    port = int(sys.argv[1])
    manager = NamedTermManager(shell_command=["bash", "--norc", "--noprofile"])
    app = tornado.web.Application([(r"/websocket/(\w+)", NoDelayTermSocket, {"term_manager": manager})])
    app.listen(port, "127.0.0.1")
    print("ready", flush=True)
    tornado.ioloop.IOLoop.current().start()


if __name__ == "__main__":
    main()
