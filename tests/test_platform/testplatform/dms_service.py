"""The platform's device-management service (DMS): cuConnectToDMS and the camera commands
cuPtz, cuCameraOperation, cuPrePoint and cuSit. It runs on a port of its own ("separate"
layout) or lends its operations to the control service ("same" layout)."""

import threading

from .control_service import CommandService

PTZ_ANSWER = [("clientname", "client"), ("level", 1), ("useless", "")]


def operations():
    sessions = {"next": 0}
    lock = threading.Lock()

    def connect(state, form):
        with lock:
            sessions["next"] += 1
            state["session"] = 5000 + sessions["next"]
        return [("session", state["session"])]

    def camera_command(state, form):
        return PTZ_ANSWER

    return {
        "cuConnectToDMS": connect,
        "cuPtz": camera_command,
        "cuCameraOperation": camera_command,
        "cuPrePoint": camera_command,
        "cuSit": camera_command,
    }


class DmsService(CommandService):
    name = "dms"

    def __init__(self, scenario, rules):
        super().__init__(scenario, rules)
        self.operations = operations()
