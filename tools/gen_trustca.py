#!/usr/bin/env python3
"""Generates vexkmlib/src/trustca/internal/vexkmtrustca_data.inc, the compiled-in default CA sets.

Every row of the two sets names one CA certificate by label, DER size, serial
number (hexadecimal, as encoded) and validity dates (UTC). This tool looks the
certificates up in the given source bundles, matches each row by all four of
serial, size, notBefore and notAfter, and writes the DER bytes of the matches.
A row without a genuine match is written as an absent row (no bytes); nothing
is ever made up.

Usage:
  tools/gen_trustca.py --debian /usr/share/ca-certificates/mozilla \
      --certifi /path/to/certifi/package/cacert.pem \
      --output vexkmlib/src/trustca/internal/vexkmtrustca_data.inc

The openssl command-line tool converts and reads the certificates.
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys

# (label, form, DER size, serial, valid from, valid to); form is the way the
# row was carried originally ("der" or "base64"). A row of several certificates
# lists each one as (serial, size, from, to) in "parts".
SET1 = [
    ("Entrust.net Certification Authority (2048)", "der", 1120, "3863b966", "1999-12-24", "2019-12-24"),
    ("Entrust.net Client Certification Authority", "der", 1265, "380391ee", "1999-10-12", "2019-10-12"),
    ("Entrust.net Global Client Certification Authority", "der", 1159, "389ef6e4", "2000-02-07", "2020-02-07"),
    ("Entrust.net Global Secure Server Certification Authority", "der", 1177, "389b113c", "2000-02-04", "2020-02-04"),
    ("Entrust.net Premium 2048 Secure Server CA", "base64", 1070, "3863def8", "1999-12-24", "2029-07-24"),
    ("Entrust Root Certification Authority - EC1", "base64", 765, "00a68b79290000000050d091f9", "2012-12-18", "2037-12-18"),
    ("Entrust Root Certification Authority - EV", "base64", 1173, "456b5054", "2006-11-27", "2026-11-27"),
    ("Entrust Root Certification Authority - G2", "base64", 1090, "4a538c28", "2009-07-07", "2030-12-07"),
    ("VeriSign Class 1 Public Primary Certification Authority", "der", 577, "00cdba7f56f0dfe4bc54fe22acb372aa55", "1996-01-29", "2028-08-01"),
    ("VeriSign Class 2 Public Primary Certification Authority", "der", 1152, "2d1bfc4a178da391ebe7fff58b45be0b", "1996-01-29", "2028-08-01",
     [("2d1bfc4a178da391ebe7fff58b45be0b", 576, "1996-01-29", "2028-08-01"),
      ("70bae41d10d92934b638ca7b03ccbabf", 576, "1996-01-29", "2028-08-01")]),
    ("VeriSign Class 3 Public Primary Certification Authority", "base64", 576, "3c9131cb1ff6d01b0e9ab8d044bf12be", "1996-01-29", "2028-08-02"),
    ("VeriSign Class 1 Public Primary Certification Authority - G2", "der", 774, "4cc7eaaa983e71d39310f83d3a899192", "1998-05-18", "2028-08-01"),
    ("VeriSign Class 2 Public Primary Certification Authority - G2", "der", 775, "00b92f60cc889fa17a4609b85b706c8aaf", "1998-05-18", "2028-08-01"),
    ("VeriSign Class 3 Public Primary Certification Authority - G2", "der", 774, "7dd9fe07cfa81eb7107967fba78934c6", "1998-05-18", "2028-08-01"),
    ("VeriSign Class 4 Public Primary Certification Authority - G2", "der", 774, "32888e9ad2f5eb1347f87fc4203725f8", "1998-05-18", "2028-08-01"),
    ("VeriSign Class 1 Public Primary Certification Authority - G3", "der", 1054, "008b5b75568454850b00cfaf3848ceb1a4", "1999-10-01", "2036-07-16"),
    ("VeriSign Class 2 Public Primary Certification Authority - G3", "der", 1053, "6170cb498c5f984529e7b0a6d9505b7a", "1999-10-01", "2036-07-16"),
    ("VeriSign Class 3 Public Primary Certification Authority - G3", "der", 1054, "009b7e0649a33e62b9d5ee90487129ef57", "1999-10-01", "2036-07-16"),
    ("VeriSign Class 3 Public Primary Certification Authority - G5", "der", 1239, "18dad19e267de8bb4a2158cdcc6b3b4a", "2006-11-08", "2036-07-16"),
    ("VeriSign Class 4 Public Primary Certification Authority - G3", "der", 1054, "00eca0a78b6e756a01cfc47ccc2f945ed7", "1999-10-01", "2036-07-16"),
    ("Thawte Primary Root CA", "base64", 1060, "344ed55720d5edec49f42fce37db2b6d", "2006-11-17", "2036-07-16"),
    ("Thawte Primary Root CA - G2 ECC", "base64", 652, "35fc265cd9844fc93d263d579baed756", "2007-11-05", "2038-01-18"),
    ("Thawte Server CA", "base64", 806, "34a4fff630af4ca53c331742a1946675", "1996-08-01", "2021-01-01"),
    ("Thawte Premium Server CA", "base64", 826, "36122296c5e338a520a1d25f4cd70954", "1996-08-01", "2021-01-01"),
    ("Thawte Personal Basic CA", "base64", 820, "0d8e1512e1acbb778d38e324df8c30f2", "1996-01-01", "2021-01-01"),
    ("Thawte Personal Freemail CA", "base64", 832, "123df0e7da2a2247a43889e08aeec967", "1996-01-01", "2021-01-01"),
    ("Thawte Personal Premium CA", "base64", 828, "4005b253a01a46435009818f121076ec", "1996-01-01", "2021-01-01"),
]

SET2 = [
    ("DigiCert Global Root CA", "base64", 947, "083be056904246b1a1756ac95991c74a", "2006-11-10", "2031-11-10"),
    ("DigiCert SHA2 Secure Server CA", "base64", 1260, "02742eaa17ca8e21c717bb1ffcfd0ca0", "2020-09-23", "2030-09-22"),
    ("DigiCert Global Root G2", "base64", 914, "033af1e6a711a9a0bb2864b11d09fae5", "2013-08-01", "2038-01-15"),
    ("DigiCert TLS RSA4096 Root G5", "base64", 1386, "08f9b478a8fa7eda6a333789de7ccf8a", "2021-01-15", "2046-01-14"),
    ("DigiCert TLS ECC P384 Root G5", "base64", 541, "09e09365acf7d9c8b93e1c0b042a2ef3", "2021-01-15", "2046-01-14"),
    ("ISRG Root CA X1", "base64", 1391, "008210cfb0d240e3594463e0bb63828b00", "2015-06-04", "2035-06-04"),
    ("Lets Encrypt Authority R3", "base64", 1306, "00912b084acf0c18a753f6d62e25a75f5a", "2020-09-04", "2025-09-15"),
]

PEM_RE = re.compile(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", re.S)


def run_openssl(args, data):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True).stdout


def der_header(buf, pos):
    """Returns (tag, content start, content length) of the DER element at pos."""
    tag = buf[pos]
    n = buf[pos + 1]
    pos += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(buf[pos:pos + count], "big")
        pos += count
    return tag, pos, n


def encoded_serial(der):
    """The content octets of the serialNumber INTEGER, as lower-case hex."""
    _, pos, _ = der_header(der, 0)          # Certificate
    _, pos, _ = der_header(der, pos)        # TBSCertificate
    tag, start, length = der_header(der, pos)
    if tag == 0xA0:                          # [0] version
        pos = start + length
        tag, start, length = der_header(der, pos)
    if tag != 0x02:
        raise ValueError("no serial number")
    return der[start:start + length].hex()


def describe(der):
    out = run_openssl(["x509", "-inform", "DER", "-noout", "-startdate", "-enddate",
                       "-dateopt", "iso_8601"], der).decode()
    dates = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return (encoded_serial(der), len(der), dates["notBefore"][:10], dates["notAfter"][:10])


def load_candidates(path, source_name):
    """Every certificate of a bundle file or a directory of .crt files."""
    files = sorted(glob.glob(os.path.join(path, "*.crt"))) if os.path.isdir(path) else [path]
    found = []
    for f in files:
        with open(f, encoding="ascii", errors="replace") as fh:
            text = fh.read()
        for index, block in enumerate(PEM_RE.findall(text)):
            der = run_openssl(["x509", "-outform", "DER"], block.encode())
            where = os.path.basename(f) if os.path.isdir(path) else "%s #%d" % (os.path.basename(f), index + 1)
            found.append({"key": describe(der), "der": der, "where": where, "source": source_name})
    return found


def find(candidates, key):
    return [c for c in candidates if c["key"] == key]


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def byte_lines(data):
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return "\n".join(lines)


def match_rows(rows, sources):
    """Per row: (row, DER bytes or None, provenance text)."""
    result = []
    for row in rows:
        label, form, size, serial, nb, na = row[:6]
        parts = row[6] if len(row) > 6 else [(serial, size, nb, na)]
        der = b""
        origins = []
        for p in parts:
            hit = None
            for cands in sources:
                hits = find(cands, p)
                if hits:
                    hit = hits[0]
                    break
            if hit is None:
                der = None
                break
            # The same certificate in a later source must be byte-identical.
            for cands in sources:
                for other in find(cands, p):
                    if other["der"] != hit["der"]:
                        sys.exit("conflicting certificates for %s serial %s" % (label, p[0]))
            der += hit["der"]
            also = [o for cands in sources for o in find(cands, p) if o is not hit]
            text = "%s from %s" % (hit["where"], hit["source"])
            if also:
                text += " (same bytes also in %s)" % ", ".join(
                    "%s of %s" % (o["where"], o["source"]) for o in also)
            origins.append(text)
        if der is not None and len(der) != size:
            sys.exit("size mismatch for %s" % label)
        result.append((row, der, "; ".join(origins) if der is not None else "absent: no genuine "
                       "certificate with this serial, size and validity in the sources"))
    return result


def emit(out, set_no, matched):
    lines = []
    for i, (row, der, _) in enumerate(matched, 1):
        if der is not None:
            lines.append("alignas(4) constexpr unsigned char kDefaultCASet%dRow%02d[] = {\n%s\n};\n"
                         % (set_no, i, byte_lines(der)))
    lines.append("constexpr DefaultCARow kDefaultCASet%dRows[] = {" % set_no)
    for i, (row, der, _) in enumerate(matched, 1):
        label, form, size, serial, nb, na = row[:6]
        form_c = "DefaultCAForm::DER" if form == "der" else "DefaultCAForm::Base64"
        if der is not None:
            data = "kDefaultCASet%dRow%02d, sizeof(kDefaultCASet%dRow%02d)" % (set_no, i, set_no, i)
        else:
            data = "nullptr, 0"
        lines.append("    {%s, %s, %s, %d, %s, %s, %s},"
                     % (data, c_string(label), form_c, size, c_string(serial), c_string(nb), c_string(na)))
    lines.append("};\n")
    out.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--debian", required=True, help="directory of Debian ca-certificates' mozilla/*.crt")
    ap.add_argument("--debian-version", help="version of that package (default: asked from dpkg-query)")
    ap.add_argument("--certifi", required=True, help="cacert.pem of the certifi package")
    ap.add_argument("--certifi-version", help="version of that package (default: its package.json)")
    ap.add_argument("--output", required=True)
    args = ap.parse_args()

    deb_version = args.debian_version or subprocess.run(
        ["dpkg-query", "-W", "-f=${Version}", "ca-certificates"], capture_output=True, text=True).stdout.strip()
    certifi_version = args.certifi_version
    if not certifi_version:
        pj = os.path.join(os.path.dirname(os.path.abspath(args.certifi)), "package.json")
        with open(pj) as fh:
            certifi_version = json.load(fh)["version"]

    debian = load_candidates(args.debian, "Debian ca-certificates %s" % deb_version)
    for c in debian:
        c["where"] = "mozilla/" + c["where"]
    certifi = load_candidates(args.certifi, "certifi %s" % certifi_version)
    sources = [debian, certifi]
    sets = [(1, match_rows(SET1, sources)), (2, match_rows(SET2, sources))]

    with open(args.output, "w", encoding="ascii") as out:
        out.write("// Default trusted CA certificates compiled into the library.\n")
        out.write("// Generated by tools/gen_trustca.py; regenerate rather than edit.\n//\n")
        out.write("// Sources: Debian ca-certificates %s (/usr/share/ca-certificates/mozilla)\n" % deb_version)
        out.write("//          certifi %s (npm package, cacert.pem)\n" % certifi_version)
        out.write("// Each row is matched by serial number, DER size and validity dates; a row\n")
        out.write("// with no genuine certificate in the sources is carried without bytes (absent).\n//\n")
        for set_no, matched in sets:
            for i, (row, der, prov) in enumerate(matched, 1):
                out.write("// set %d row %2d %s: %s\n" % (set_no, i, row[0], prov))
        out.write("//\n// Row members: DER, DER length, label, original form, expected DER size,\n")
        out.write("// serial (hex as encoded), valid from, valid to (UTC dates).\n\n")
        for set_no, matched in sets:
            emit(out, set_no, matched)
    for set_no, matched in sets:
        present = sum(1 for _, der, _ in matched if der is not None)
        print("set %d: %d of %d rows matched" % (set_no, present, len(matched)))


if __name__ == "__main__":
    main()
