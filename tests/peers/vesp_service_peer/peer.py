"""The local device-engine service peer: a second implementation of the
service side of the protocol, written from its message tables and read and
written slot by slot with the FlatBuffers runtime (no schema, no generated
code).

    peer.py <abstract socket name>

Listens on the abstract unix socket, serves the connection handshake
(reads {mode, process id}, answers the slot index as the connection's id),
pairs a subscription connection with the command connection whose
initialize request names its id, and answers requests as scripted.

Control: one command per line on stdin, each answered by "ok" or
"error <reason>" on stdout; the peer says "ready" first, and listens only
on "listen", which its driver sends once it has replayed its script (a
client that connected sooner would meet the unscripted service).
Between the replies, stdout carries one line per event:
    connected <slot> <mode> <process id>
    closed <slot>
    request <slot> <tag> <message id> <frame hex> [decoded fields...]
    undecodable <slot> <bytes hex>
A mute peer stands in for a hung service: "mute all" leaves the handshakes
of new connections unanswered, "mute requests" every request; "mute none"
answers again (connections accepted while all was mute stay unanswered).
Texts travel as hex, so that no space or line end in them can cut a line.
Nothing here sleeps: the loop blocks in select until a socket or the
control pipe has something.
"""

import os
import selectors
import socket
import struct
import sys

import flatbuffers
from flatbuffers import encode
from flatbuffers import number_types as N
from flatbuffers.table import Table

MAGIC = 0x70736576
MODE_COMMAND = 10001
MODE_SUBSCRIPTION = 10002

# Requests (op_type tag) and the tag of their answers.
ANSWER_OF = {
    2: 3,    # initialize
    4: 5,    # head pose start
    6: 7,    # head pose stop
    9: 10,   # display information
    16: 17,  # device list
    20: 21,  # profile list
    22: 23,  # current profile
    24: 25,  # set current profile
    26: 27,  # stream status
    33: 34,  # device-list changes start
    35: 36,  # device-list changes stop
    38: 39,  # firmware-upgrade permission
    45: 46,  # head pose v2 start
    47: 48,  # head pose v2 stop
    50: 51,  # statistics
}
INVALID_OPERATION = 1
NOTIFY_STREAM_STATUS_ANSWER = 27  # carries no fields


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def unhex_text(token):
    return bytes.fromhex(token).decode("utf-8") if token != "-" else ""


def hex_text(text):
    return text.encode("utf-8").hex() or "-"


# ---- Reading: a table is read field by field through its vtable slot.

def slot(field_id):
    return 4 + 2 * field_id


def read_u32(table, field_id, default=0):
    o = table.Offset(slot(field_id))
    return table.Get(N.Uint32Flags, o + table.Pos) if o else default


def read_bool(table, field_id):
    o = table.Offset(slot(field_id))
    return bool(table.Get(N.BoolFlags, o + table.Pos)) if o else False


def read_u8(table, field_id):
    o = table.Offset(slot(field_id))
    return table.Get(N.Uint8Flags, o + table.Pos) if o else 0


def read_text(table, field_id):
    o = table.Offset(slot(field_id))
    return table.String(o + table.Pos).decode("utf-8", "replace") if o else None


def read_table(table, field_id):
    o = table.Offset(slot(field_id))
    if not o:
        return None
    return Table(table.Bytes, table.Indirect(o + table.Pos))


def read_u32_vector(table, field_id):
    o = table.Offset(slot(field_id))
    if not o:
        return []
    start = table.Vector(o)
    return [table.Get(N.Uint32Flags, start + 4 * i) for i in range(table.VectorLen(o))]


def decode_frame(frame):
    """(message id, tag, fields) of one whole frame; fields are tokens."""
    payload = bytearray(frame[12:])
    root = Table(payload, encode.Get(N.UOffsetTFlags.packer_type, payload, 0))
    message_id = read_u32(root, 0)
    tag = read_u8(root, 1)
    op = read_table(root, 2)
    fields = []
    if op is not None:
        if tag == 2:
            name = read_text(op, 0)
            fields = [hex_text(name) if name is not None else "-", str(read_u32(op, 1))]
        elif tag == 24:
            profile = read_table(op, 0)
            if profile is not None:
                fields = [hex_text(read_text(profile, 0) or ""), str(read_u32(profile, 1)), str(read_u32(profile, 2))]
        elif tag == 26:
            fields = [",".join(map(str, read_u32_vector(op, 0))) or "-",
                      ",".join(map(str, read_u32_vector(op, 1))) or "-"]
        elif tag == 38:
            fields = ["1" if read_bool(op, 0) else "0"]
        elif tag == 50:
            fields = [hex_text(read_text(op, 0) or ""), hex_text(read_text(op, 1) or "")]
    return message_id, tag, fields


# ---- Writing: every table written slot by slot; defaults are left out.

def frame_of(builder, root):
    builder.Finish(root)
    payload = bytes(builder.Output())
    return struct.pack("<III", MAGIC, len(payload), len(payload) ^ MAGIC) + payload


def message(builder, message_id, tag, op):
    builder.StartObject(3)
    if op is not None:
        builder.PrependUOffsetTRelativeSlot(2, op, 0)
    builder.PrependUint32Slot(0, message_id, 0)
    builder.PrependUint8Slot(1, tag, 0)
    return frame_of(builder, builder.EndObject())


def error_only(builder, error):
    builder.StartObject(1)
    builder.PrependUint32Slot(0, error, 0)
    return builder.EndObject()


def error_and(builder, error, offset):
    """A table of the operation error (field 0) and one offset (field 1)."""
    builder.StartObject(2)
    builder.PrependUint32Slot(0, error, 0)
    builder.PrependUOffsetTRelativeSlot(1, offset, 0)
    return builder.EndObject()


def table_vector(builder, offsets):
    builder.StartVector(4, len(offsets), 4)
    for offset in reversed(offsets):
        builder.PrependUOffsetTRelative(offset)
    return builder.EndVector()


def profile_table(builder, profile):
    name = builder.CreateString(profile[0])
    builder.StartObject(3)
    builder.PrependUOffsetTRelativeSlot(0, name, 0)
    builder.PrependUint32Slot(1, profile[1], 0)
    builder.PrependUint32Slot(2, profile[2], 0)
    return builder.EndObject()


def device_table(builder, device):
    texts = [builder.CreateString(t) for t in device["texts"]]
    builder.StartObject(9)
    for i, text in enumerate(texts):
        builder.PrependUOffsetTRelativeSlot(i, text, 0)
    builder.PrependUint32Slot(6, device["kind"], 0)
    builder.PrependUint32Slot(8, device["readiness"], 0)
    return builder.EndObject()


def headpose_frame(message_id, version, values):
    """values: timestamp, 6 floats, position validity, 3 rotation validities."""
    builder = flatbuffers.Builder(256)
    timestamp = int(values[0])
    floats = [float(v) for v in values[1:7]]
    validities = [int(v) for v in values[7:11]]
    builder.StartObject(12)
    builder.PrependUint32Slot(0, timestamp >> 32, 0)
    builder.PrependUint32Slot(1, timestamp & 0xFFFFFFFF, 0)
    for i, value in enumerate(floats):
        builder.PrependFloat32Slot(2 + i, value, 0.0)
    for i, value in enumerate(validities):
        builder.PrependUint32Slot(8 + i, value, 1)
    op = builder.EndObject()
    return message(builder, message_id, 8 if version == 1 else 49, op)


def change_frame(message_id, device_id, text, kind, readiness):
    builder = flatbuffers.Builder(256)
    text_offset = builder.CreateString(text)
    builder.StartObject(5)
    builder.PrependUint32Slot(0, device_id >> 32, 0)
    builder.PrependUint32Slot(1, device_id & 0xFFFFFFFF, 0)
    builder.PrependUOffsetTRelativeSlot(2, text_offset, 0)
    builder.PrependUint32Slot(3, kind, 0)
    builder.PrependUint32Slot(4, readiness, 0)
    op = builder.EndObject()
    return message(builder, message_id, 37, op)


class Connection:
    def __init__(self, sock, slot_index):
        self.sock = sock
        self.slot = slot_index
        self.mode = None
        self.inbox = b""
        self.held = b""          # the rest of a split write, sent on release
        self.late = b""          # an answer held until after the next request
        self.paired = None       # command connection: its subscription connection
        self.mute = False        # accepted while the peer was mute: never answered


class Peer:
    def __init__(self, name):
        self.name = name
        self.listener = None
        self.selector = selectors.DefaultSelector()
        self.selector.register(sys.stdin.buffer, selectors.EVENT_READ, "control")
        self.control_inbox = b""
        self.connections = {}
        self.next_slot = 0
        # Script.
        self.features = 0            # bit n: wire flag n
        self.errors = {}             # request tag -> operation error
        self.invalid = set()         # request tags answered with invalid_operation
        self.answer_tags = {}        # request tag -> another answer tag
        self.display = ("", 0, 0)
        self.devices = []
        self.profiles = []
        self.current_profile = ("", 0, 0)
        self.faults = []             # one per coming command request, in order
        self.push_split = None       # offset at which the next push is cut
        self.push_id = 0
        self.mute = "none"           # "all": no handshake answered; "requests": no request answered

    # ---- Answers.
    def answer(self, request_tag, message_id, error=None):
        builder = flatbuffers.Builder(1024)
        if request_tag in self.invalid or request_tag not in ANSWER_OF:
            return message(builder, message_id, INVALID_OPERATION, error_only(builder, 0))
        tag = self.answer_tags.get(request_tag, ANSWER_OF[request_tag])
        if error is None:
            error = self.errors.get(request_tag, 0)
        if tag == 3:
            builder.StartObject(16)
            builder.PrependUint32Slot(0, error, 0)
            for flag in range(1, 16):
                builder.PrependBoolSlot(flag, bool(self.features >> flag & 1), False)
            op = builder.EndObject()
        elif tag == 10:
            name = builder.CreateString(self.display[0])
            builder.StartObject(4)
            builder.PrependUint32Slot(0, error, 0)
            builder.PrependUOffsetTRelativeSlot(1, name, 0)
            builder.PrependUint32Slot(2, self.display[1], 0)
            builder.PrependUint32Slot(3, self.display[2], 0)
            op = builder.EndObject()
        elif tag == 17:
            op = error_and(builder, error, table_vector(builder, [device_table(builder, d) for d in self.devices]))
        elif tag == 21:
            op = error_and(builder, error, table_vector(builder, [profile_table(builder, p) for p in self.profiles]))
        elif tag == 23:
            op = error_and(builder, error, profile_table(builder, self.current_profile))
        elif tag == NOTIFY_STREAM_STATUS_ANSWER:
            builder.StartObject(0)
            op = builder.EndObject()
        else:
            op = error_only(builder, error)
        return message(builder, message_id, tag, op)

    # ---- Connections.
    def accept(self):
        sock, _ = self.listener.accept()
        connection = Connection(sock, self.next_slot)
        self.next_slot += 1
        self.connections[connection.slot] = connection
        self.selector.register(sock, selectors.EVENT_READ, connection)

    def close(self, connection):
        self.selector.unregister(connection.sock)
        connection.sock.close()
        del self.connections[connection.slot]
        out("closed %d" % connection.slot)

    def write(self, connection, data, split=None):
        if connection.held:  # a held rest goes first: order is kept
            connection.held += data
            return
        if split is not None and split < len(data):
            connection.held = data[split:]
            data = data[:split]
        connection.sock.sendall(data)

    def readable(self, connection):
        try:
            data = connection.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.close(connection)
            return
        if connection.mute:
            return
        connection.inbox += data
        if connection.mode is None:
            if len(connection.inbox) < 8:
                return
            mode, pid = struct.unpack("<ii", connection.inbox[:8])
            connection.inbox = connection.inbox[8:]
            connection.mode = mode
            if self.mute == "all":  # a hung service: the connection stays open, unanswered
                connection.mute = True
            else:
                connection.sock.sendall(struct.pack("<i", connection.slot))
            out("connected %d %d %d" % (connection.slot, mode, pid))
            if connection.mute:
                return
        while len(connection.inbox) >= 12:
            magic, length, check = struct.unpack("<III", connection.inbox[:12])
            if magic != MAGIC or check != length ^ MAGIC:
                out("undecodable %d %s" % (connection.slot, connection.inbox.hex()))
                self.close(connection)
                return
            if len(connection.inbox) < 12 + length:
                return
            frame = connection.inbox[:12 + length]
            connection.inbox = connection.inbox[12 + length:]
            try:
                message_id, tag, fields = decode_frame(frame)
            except Exception:  # anything the slot reader cannot follow
                out("undecodable %d %s" % (connection.slot, frame.hex()))
                self.close(connection)
                return
            out(" ".join(["request", str(connection.slot), str(tag), str(message_id), frame.hex()] + fields))
            if self.mute == "requests":
                continue
            if not self.serve(connection, message_id, tag, fields):
                return

    def serve(self, connection, message_id, tag, fields):
        """Answers one request; false when the connection was closed."""
        if tag == 2:
            connection.paired = self.connections.get(int(fields[1])) if len(fields) > 1 else None
            if connection.paired is None or connection.paired.mode != MODE_SUBSCRIPTION:
                connection.paired = None
                self.write(connection, self.answer(tag, message_id, error=1))  # no such subscription connection
                return True
        fault = self.faults.pop(0) if self.faults else ("none",)
        reply = self.answer(tag, message_id)
        kind = fault[0]
        if kind == "silent":
            return True
        if kind == "close":
            self.close(connection)
            return False
        if kind == "hold":
            connection.late += reply
            return True
        if kind == "wrong_id":
            reply = self.answer(tag, (message_id + int(fault[1])) & 0xFFFFFFFF)
        if kind == "garbage":
            reply = bytes.fromhex(fault[1])
        late, connection.late = connection.late, b""
        self.write(connection, late + reply, len(late) + int(fault[1]) if kind == "split" else None)
        return True

    def subscribers(self):
        return [c.paired for c in self.connections.values()
                if c.paired is not None and c.paired.slot in self.connections]

    # ---- Control.
    def listen(self):
        if self.listener is not None:
            return "already listening"
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind("\0" + self.name)
        listener.listen(16)
        self.listener = listener
        self.selector.register(self.listener, selectors.EVENT_READ, "listen")
        return None

    def control(self, words):
        command = words[0]
        if command == "listen":
            return self.listen()
        if command == "features":
            self.features = int(words[1])
        elif command == "error":
            self.errors[int(words[1])] = int(words[2])
        elif command == "invalid":
            self.invalid.add(int(words[1]))
        elif command == "answer_tag":
            self.answer_tags[int(words[1])] = int(words[2])
        elif command == "display":
            self.display = (unhex_text(words[1]), int(words[2]), int(words[3]))
        elif command == "device":
            self.devices.append({"texts": [unhex_text(w) for w in words[1:7]], "kind": int(words[7]),
                                 "readiness": int(words[8])})
        elif command == "profile":
            self.profiles.append((unhex_text(words[1]), int(words[2]), int(words[3])))
        elif command == "current_profile":
            self.current_profile = (unhex_text(words[1]), int(words[2]), int(words[3]))
        elif command == "fault":
            self.faults.append(tuple(words[1:]))
        elif command == "mute":
            if words[1] not in ("none", "all", "requests"):
                return "unknown mute " + words[1]
            self.mute = words[1]
        elif command == "push_split":
            self.push_split = int(words[1])
        elif command in ("headpose", "headpose_v2", "change", "push_raw"):
            targets = self.subscribers()
            if not targets:
                return "no paired subscription connection"
            self.push_id += 1
            if command == "push_raw":
                data = bytes.fromhex(words[1])
            elif command == "change":
                data = change_frame(self.push_id, int(words[1]), unhex_text(words[2]), int(words[3]),
                                    int(words[4]))
            else:
                data = headpose_frame(self.push_id, 1 if command == "headpose" else 2, words[1:12])
            split, self.push_split = self.push_split, None
            for target in targets:
                self.write(target, data, split)
        elif command == "release":
            held = [c for c in self.connections.values() if c.held]
            if not held:
                return "nothing held"
            for connection in held:
                data, connection.held = connection.held, b""
                connection.sock.sendall(data)
        elif command == "close_all":
            for connection in list(self.connections.values()):
                self.close(connection)
        else:
            return "unknown command " + command
        return None

    def run(self):
        out("ready")
        while True:
            for key, _ in self.selector.select():
                if key.data == "listen":
                    self.accept()
                elif key.data == "control":
                    chunk = os.read(sys.stdin.fileno(), 65536)
                    if not chunk:
                        return
                    self.control_inbox += chunk
                    while b"\n" in self.control_inbox:
                        line, self.control_inbox = self.control_inbox.split(b"\n", 1)
                        try:
                            failure = self.control(line.decode().split())
                        except Exception as error:  # a bad command must not end the peer
                            failure = "%s: %s" % (type(error).__name__, error)
                        out("ok" if failure is None else "error " + failure.replace("\n", " "))
                elif key.data.slot in self.connections:
                    self.readable(key.data)


if __name__ == "__main__":
    Peer(sys.argv[1]).run()
