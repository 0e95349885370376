"""The scenario file: users, service addresses, devices and channels (JSON, UTF-8).
Texts go on the wire in GBK (code page 936) through Python's own codec."""

import json

DEFAULT = {
    "users": [{"name": "admin", "password": "admin"}],
    "services": {
        "media": {"address": "127.0.0.1", "port": 9000},
        "control": {"address": "127.0.0.1", "port": 9001},
    },
    "heartbeat_reply": True,
    "devices": [],
    "misbehave": [],
}

STREAM_KEYS = ["TC_bTCode", "TC_StreamType", "TC_ECBitRate", "TC_ECWidth", "TC_ECHeight",
               "TC_ECFRate", "TC_ECKeyInter", "TC_ECQuality"]


def load(path):
    data = dict(DEFAULT)
    if path:
        with open(path, encoding="utf-8") as f:
            data.update(json.load(f))
    for device in data["devices"]:
        device.setdefault("user", "")
        device.setdefault("password", "")
        device.setdefault("camera_id_base", device["id"])
        device.setdefault("address", "127.0.0.1")
        device.setdefault("port", 0)
        device.setdefault("channels", [])
        for channel in device["channels"]:
            params = channel.setdefault("stream", {})
            for key in STREAM_KEYS:
                params.setdefault(key, 0)
    return data


def gbk(text):
    return text.encode("gbk")
