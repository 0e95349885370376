"""The command protocol as the platform writes and reads it, for the media, control and
device-management services: HTTP/1.1 messages whose "CFL_Asynch" header line carries the
envelope (version, operation, session, sequence, unit, id as "&"-separated pairs), with form
bodies in the requests and XML bodies under <body> in the responses.

A head longer than MAX_HEAD bytes without its end, a header line without a colon, or a
Content-Length that is no number or above MAX_BODY is no message: split_message raises
ValueError, and the service closes the connection.
"""

import http

MAX_HEAD = 16384
MAX_BODY = 65536
ASYNCH = b"CFL_Asynch"


def split_message(buffer):
    """(start line, headers, body, rest) of the first whole message, None when incomplete;
    raises ValueError for bytes that cannot be one. Header names are lower-cased, values
    stripped (both bytes)."""
    end = buffer.find(b"\r\n\r\n")
    if end < 0:
        if len(buffer) > MAX_HEAD:
            raise ValueError("head longer than %d bytes" % MAX_HEAD)
        return None
    lines = buffer[:end].split(b"\r\n")
    headers = {}
    for line in lines[1:]:
        name, sep, value = line.partition(b":")
        if not sep:
            raise ValueError("header line without colon: %r" % line[:40])
        headers[name.strip().lower()] = value.strip()
    try:
        length = int(headers.get(b"content-length", b"0"))
    except ValueError:
        raise ValueError("bad Content-Length")
    if length < 0 or length > MAX_BODY:
        raise ValueError("Content-Length %d out of range" % length)
    start = end + 4
    if len(buffer) < start + length:
        return None
    return lines[0], headers, buffer[start:start + length], buffer[start + length:]


def parse_pairs(text, sep="&", strip=True):
    """The name=value pairs of an envelope line or a form body, each pair cut at its first
    "=" (so a value may hold "="); a pair without "=" is dropped. strip=False keeps names and
    values as sent: a body read as Latin-1 holds GBK bytes, some of which Python counts as blanks."""
    pairs = {}
    for pair in text.split(sep):
        name, eq, value = pair.partition("=")
        if eq:
            pairs[name.strip() if strip else name] = value.strip() if strip else value
    return pairs


def envelope(headers):
    """The envelope pairs of a message's headers (from split_message); empty without one."""
    return parse_pairs(headers.get(ASYNCH.lower(), b"").decode("latin-1"))


def envelope_line(operation, session, sequence, unit="DMS", ident=0):
    return ("version=1.0.0.0&operation=%s&session=%s&sequence=%s&unit=%s&id=%s"
            % (operation, session, sequence, unit, ident)).encode("latin-1")


def xml_body(fields):
    out = ['<?xml version="1.0" encoding="UTF-8" ?>', "<body>"]
    for name, value in fields:
        out.append("    <%s>%s</%s>" % (name, value, name))
    out.append("</body>")
    return ("\n".join(out) + "\n").encode("gbk")


def response(status, operation, sequence, session, body, unit="DMS"):
    try:
        phrase = http.HTTPStatus(status).phrase
    except ValueError:
        phrase = "Status"
    head = ("HTTP/1.1 %d %s\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n" % (status, phrase, len(body)))
    return (head.encode("ascii") + ASYNCH + b":" + envelope_line(operation, session, sequence, unit) + b"\r\n\r\n"
            + body)


def request(host, port, operation, sequence, form):
    body = "&".join("%s=%s" % (k, v) for k, v in form).encode("gbk")
    head = ("POST http://%s:%d/%s HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: %d\r\n" % (host, port, operation, len(body)))
    return head.encode("ascii") + ASYNCH + b":" + envelope_line(operation, 0, sequence) + b"\r\n\r\n" + body
