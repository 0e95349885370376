"""The login protocol as the platform writes and reads it.

Every message: a 20-byte header of five little-endian 32-bit words (reserved, command,
result, reserved, length = body + 3), the body, then the trailer 00 23 23.
"""

import struct

HEADER = struct.Struct("<5I")
TRAILER = b"\x00##"

HEARTBEAT, DEVICE_LIST, CHANNELS, SERVICE_ADDRESSES, LOGIN = range(5)

DEVICE = struct.Struct("<64s64s64s32s64si")           # 292 bytes
CHANNEL = struct.Struct("<i68sB3xiiiiiii")            # 104 bytes
SERVICE = struct.Struct("<4Bi64x")                    # 72 bytes


def message(command, body=b"", result=0):
    return HEADER.pack(0, command, result, 0, len(body) + len(TRAILER)) + body + TRAILER


def split_request(buffer):
    """(command, body, rest) for the first whole request in buffer, None when incomplete,
    or raises ValueError for a stream that cannot be a request."""
    if len(buffer) < HEADER.size:
        return None
    _, command, _, _, _ = HEADER.unpack_from(buffer)
    # Requests carry length 0; their size follows from the command.
    if command in (HEARTBEAT, DEVICE_LIST, SERVICE_ADDRESSES):
        size = 23
    elif command == LOGIN:
        size = 151
    elif command == CHANNELS:
        end = buffer.find(TRAILER, HEADER.size)
        if end < 0:
            if len(buffer) > 20 + 128:
                raise ValueError("channels request without trailer")
            return None
        size = end + 3
    else:
        raise ValueError("unknown request command %d" % command)
    if len(buffer) < size:
        return None
    if buffer[size - 3:size] != TRAILER:
        raise ValueError("request of command %d without trailer" % command)
    return command, bytes(buffer[HEADER.size:size - 3]), buffer[size:]


def text_field(raw):
    return raw.split(b"\x00", 1)[0]


def device_record(device):
    return DEVICE.pack(device["id"].encode("gbk"), device["user"].encode("gbk"),
                       device["password"].encode("gbk"), device["camera_id_base"].encode("gbk"),
                       device["address"].encode("ascii"), device["port"])


def channel_record(channel):
    s = channel["stream"]
    return CHANNEL.pack(channel["number"], channel["name"].encode("gbk"), s["TC_bTCode"],
                        s["TC_StreamType"], s["TC_ECBitRate"], s["TC_ECWidth"], s["TC_ECHeight"],
                        s["TC_ECFRate"], s["TC_ECKeyInter"], s["TC_ECQuality"])


def service_entry(address, port):
    a, b, c, d = (int(x) for x in address.split("."))
    return SERVICE.pack(a, b, c, d, port)
