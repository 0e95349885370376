"""The test platform: the platform's services played on loopback for the client's tests.

One module per service; the shared pieces are the event log (events), the life-time watch
(lifetime), the misbehaviour rule table (rule_table), the command protocol's messages
(command_wire) and the scenario file (scenario). Nothing here is shared with the client's code.
"""
