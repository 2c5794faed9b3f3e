"""Answers text-form questions with CPython itself.

Reads a JSON list of jobs on standard input and writes a JSON list of answers.
Text crosses as hex of its bytes: generalised UTF-8, where a surrogate code
point has its three-byte form and any other undecodable byte stands for
U+DC00 + byte.
"""
import codecs
import json
import math
import struct
import sys
import unicodedata


def _lenient(err):
    chunk = err.object[err.start:err.start + 3]
    if len(chunk) == 3 and chunk[0] == 0xED and 0xA0 <= chunk[1] <= 0xBF and 0x80 <= chunk[2] <= 0xBF:
        return chr(((chunk[1] & 0x3F) << 6 | (chunk[2] & 0x3F)) | 0xD000), err.start + 3
    return chr(0xDC00 + err.object[err.start]), err.start + 1


codecs.register_error("lenient", _lenient)


def text(h):
    return bytes.fromhex(h).decode("utf-8", "lenient")


def hexed(s):
    return s.encode("utf-8", "surrogatepass").hex()


def float_of(bits):
    if bits == "nan":
        return math.nan
    return struct.unpack(">d", bytes.fromhex(bits))[0]


def float_bits(f):
    return "nan" if math.isnan(f) else struct.pack(">d", f).hex()


def decode(v):
    kind = v[0]
    if kind == "null":
        return None
    if kind == "bool":
        return v[1]
    if kind == "int":
        return int(v[1])
    if kind == "float":
        return float_of(v[1])
    if kind == "str":
        return text(v[1])
    if kind == "list":
        return [decode(e) for e in v[1]]
    if kind == "dict":
        return {text(k): decode(e) for k, e in v[1]}
    if kind == "bytes":
        return bytes.fromhex(v[1])
    raise ValueError(kind)


def encode(v):
    if v is None:
        return ["null"]
    if isinstance(v, bool):
        return ["bool", v]
    if isinstance(v, int):
        if -(2**63) <= v < 2**64:
            return ["int", str(v)]
        return ["float", float_bits(float(v))]  # the loader's documented rule for big ints
    if isinstance(v, float):
        return ["float", float_bits(v)]
    if isinstance(v, str):
        return ["str", hexed(v)]
    if isinstance(v, list):
        return ["list", [encode(e) for e in v]]
    if isinstance(v, dict):
        return ["dict", [[hexed(k), encode(e)] for k, e in v.items()]]
    raise TypeError(type(v))


def fits64(n):
    return -(2**63) <= n < 2**63


def run(job):
    op = job["op"]
    try:
        if op == "dumps":
            kw = dict(job.get("kw", {}))
            if "separators" in kw:
                kw["separators"] = tuple(kw["separators"])
            if kw.get("default") == "str":
                kw["default"] = str
            return {"ok": hexed(json.dumps(decode(job["v"]), **kw))}
        if op == "repr":
            return {"ok": hexed(repr(decode(job["v"])))}
        if op == "str":
            return {"ok": hexed(str(decode(job["v"])))}
        if op == "ascii":
            return {"ok": hexed(ascii(text(job["s"])))}
        if op == "float_repr":
            return {"ok": hexed(repr(float_of(job["bits"])))}
        if op == "loads":
            return {"ok": encode(json.loads(text(job["s"])))}
        if op == "lower":
            return {"ok": hexed(text(job["s"]).lower())}
        if op == "upper":
            return {"ok": hexed(text(job["s"]).upper())}
        if op == "strip":
            s = text(job["s"])
            if "chars" in job:
                return {"ok": hexed(s.strip(text(job["chars"])))}
            return {"ok": [hexed(s.strip()), hexed(s.lstrip()), hexed(s.rstrip())]}
        if op == "isspace":
            return {"ok": text(job["s"]).isspace()}
        if op == "float":
            return {"ok": float_bits(float(text(job["s"])))}
        if op == "int":
            n = int(text(job["s"]))
            return {"ok": str(n) if fits64(n) else None}
        if op == "sweep":
            # Per code point: printable, space, and any change by lower/upper.
            printable, space, lower, upper, digits = [], [], {}, {}, {}
            for cp in range(0x110000):
                c = chr(cp)
                if c.isprintable():
                    printable.append(cp)
                if c.isspace():
                    space.append(cp)
                if c.lower() != c:
                    lower[cp] = hexed(c.lower())
                if c.upper() != c:
                    upper[cp] = hexed(c.upper())
                if not c.isspace():
                    try:
                        digits[cp] = int(c)
                    except ValueError:
                        pass
            return {"ok": {"printable": ranges(printable), "space": space,
                           "lower": lower, "upper": upper, "digits": digits,
                           "unidata": unicodedata.unidata_version}}
    except Exception as e:  # the C++ side compares the kind and the message
        return {"error": type(e).__name__, "message": str(e)}
    raise ValueError(op)


def ranges(cps):
    out = []
    for cp in cps:
        if out and out[-1][1] == cp - 1:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


jobs = json.load(sys.stdin)
json.dump([run(j) for j in jobs], sys.stdout)
