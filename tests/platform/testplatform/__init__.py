"""The test platform: the platform's services played on loopback for the client's tests.

One module per service (login_service for now); the shared pieces are the event log
(events), the life-time watch (lifetime), the misbehaviour rules (misbehave) and the
scenario file (scenario). Nothing here is shared with the client's code.
"""
