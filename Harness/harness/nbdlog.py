# SPDX-License-Identifier: BSD-2-Clause-Patent
"""A small NBD server on a Unix socket that serves a few named exports from
memory and logs every write and flush of all of them in one sequence, in
the order it answered them: a block layer the power-cut sweep controls.
QEMU connects with its own NBD client (one connection per export: the
guest's disk, the firmware's variable store, a marker disk). Only what
QEMU's client uses is spoken: the fixed newstyle handshake with
NBD_OPT_GO (or NBD_OPT_EXPORT_NAME), simple replies, and READ, WRITE (FUA
too), FLUSH and DISC."""
import os
import socket
import struct
import threading

MAGIC = b"NBDMAGIC"
OPTION_MAGIC = 0x49484156454F5054  # "IHAVEOPT"
REPLY_MAGIC = 0x3E889045565A9
REQUEST_MAGIC = 0x25609513
SIMPLE_REPLY_MAGIC = 0x67446698
FLAG_FIXED_NEWSTYLE, FLAG_NO_ZEROES = 1, 2
OPT_EXPORT_NAME, OPT_ABORT, OPT_GO, OPT_INFO = 1, 2, 7, 6
REP_ACK, REP_INFO, REP_ERR_UNSUP, REP_ERR_UNKNOWN = 1, 3, 0x80000001, 0x80000006
# HAS_FLAGS, SEND_FLUSH, SEND_FUA
TRANSMISSION_FLAGS = 1 | 4 | 8
CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH = 0, 1, 2, 3
CMD_FLAG_FUA = 1
EINVAL = 22


class Event:
    """One logged request: kind "write" (with offset and data, fua when it
    carried FUA) or "flush", on the export named."""
    __slots__ = ("kind", "export", "offset", "data", "fua")

    def __init__(self, kind, export, offset=0, data=b"", fua=False):
        self.kind, self.export, self.offset, self.data, self.fua = kind, export, offset, data, fua


class LoggingServer:
    def __init__(self, socket_path, exports):
        """exports: name -> bytes, the image each starts from (kept as given)."""
        self.socket_path = socket_path
        self.base = {name: bytes(image) for name, image in exports.items()}
        self.images = {name: bytearray(image) for name, image in exports.items()}
        self.log = []
        self.lock = threading.Lock()
        if os.path.exists(socket_path):
            os.remove(socket_path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(socket_path)
        self.listener.listen(8)
        self.threads = []
        self.closing = False
        self.acceptor = threading.Thread(target=self._accept, daemon=True)
        self.acceptor.start()

    def url(self, export):
        return "nbd+unix:///%s?socket=%s" % (export, self.socket_path)

    def close(self):
        self.closing = True
        self.listener.close()

    def _accept(self):
        while not self.closing:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            thread = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            thread.start()
            self.threads.append(thread)

    def _serve(self, connection):
        try:
            export = self._handshake(connection)
            if export is not None:
                self._transmit(connection, export)
        except (ConnectionError, OSError, struct.error):
            pass
        finally:
            connection.close()

    @staticmethod
    def _receive(connection, size):
        data = bytearray()
        while len(data) < size:
            chunk = connection.recv(size - len(data))
            if not chunk:
                raise ConnectionError("the client went away")
            data += chunk
        return bytes(data)

    @staticmethod
    def _option_reply(connection, option, kind, data=b""):
        connection.sendall(struct.pack(">QIII", REPLY_MAGIC, option, kind, len(data)) + data)

    def _handshake(self, connection):
        connection.sendall(MAGIC + struct.pack(">QH", OPTION_MAGIC, FLAG_FIXED_NEWSTYLE | FLAG_NO_ZEROES))
        client_flags, = struct.unpack(">I", self._receive(connection, 4))
        while True:
            magic, option, length = struct.unpack(">QII", self._receive(connection, 16))
            data = self._receive(connection, length)
            if magic != OPTION_MAGIC:
                return None
            if option == OPT_ABORT:
                self._option_reply(connection, option, REP_ACK)
                return None
            if option == OPT_EXPORT_NAME:
                name = data.decode()
                if name not in self.images:
                    return None
                tail = b"" if client_flags & FLAG_NO_ZEROES else bytes(124)
                connection.sendall(struct.pack(">QH", len(self.images[name]), TRANSMISSION_FLAGS) + tail)
                return name
            if option in (OPT_GO, OPT_INFO):
                name_length, = struct.unpack(">I", data[:4])
                name = data[4:4 + name_length].decode()
                if name not in self.images:
                    self._option_reply(connection, option, REP_ERR_UNKNOWN)
                    continue
                info = struct.pack(">HQH", 0, len(self.images[name]), TRANSMISSION_FLAGS)
                self._option_reply(connection, option, REP_INFO, info)
                self._option_reply(connection, option, REP_ACK)
                if option == OPT_GO:
                    return name
                continue
            self._option_reply(connection, option, REP_ERR_UNSUP)

    def _transmit(self, connection, export):
        image = self.images[export]
        while True:
            magic, flags, kind, handle, offset, length = struct.unpack(">IHHQQI", self._receive(connection, 28))
            if magic != REQUEST_MAGIC:
                return
            data = self._receive(connection, length) if kind == CMD_WRITE else b""
            if kind == CMD_DISC:
                return
            error, payload = 0, b""
            if offset + length > len(image) and kind in (CMD_READ, CMD_WRITE):
                error = EINVAL
            elif kind == CMD_READ:
                with self.lock:
                    payload = bytes(image[offset:offset + length])
            elif kind == CMD_WRITE:
                with self.lock:
                    image[offset:offset + length] = data
                    self.log.append(Event("write", export, offset, data, bool(flags & CMD_FLAG_FUA)))
            elif kind == CMD_FLUSH:
                with self.lock:
                    self.log.append(Event("flush", export))
            else:
                error = EINVAL
            connection.sendall(struct.pack(">IIQ", SIMPLE_REPLY_MAGIC, error, handle) + payload)
