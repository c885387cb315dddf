#!/usr/bin/env python3
"""vexkm against its peers on one data set, side by side.

Builds the data set once (vexkm_peer gen: 10,000 certificates of which 200
carry keys, a PKCS#12 file with 2,000 certificates, a three-level chain with
a CRL of 1,000 entries), loads it into an NSS database (certutil, pk12util
from libnss3-tools) and into vexkm databases, and times each row with NSS's
tools, the openssl command line and vexkm: vexkm as a whole process
(vexkm_peer ROW, the way the peers' tools run) and in-process (the call
alone, on an open database). Ratios are peer time over vexkm's whole-process
time: above 1 means vexkm is faster.

  peers.py BUILD_DIR [WORK_DIR]   (a WORK_DIR loaded before is reused)

VEXKM_PEER_CERTS=N makes the data set smaller (N certificates, at least
200). vexkm's database is loaded as NSS's is, by one import of big.p12.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PW = "peer-Pw-1"
REPS = 5
LONG_MS = 10000


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def timed(cmd):
    """Median wall time of the command in ms (output discarded). A command
    whose first run takes longer than LONG_MS is timed by that run alone:
    NSS lists 10,000 certificates in minutes, and five of them would make
    the benchmark run for a quarter of an hour."""
    times = []
    for _ in range(REPS):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1e3)
        if times[0] > LONG_MS:
            break
    return statistics.median(times)


def load(peer, work, d):
    """Makes the data set and loads it into NSS and vexkm databases."""
    start = time.perf_counter()
    print(run([peer, "gen", work]).stdout.decode().strip())
    run([peer, "setup", work])
    with open(d("pw.txt"), "w") as f:
        f.write(PW + "\n")
    with open(d("p12pw.txt"), "w") as f:
        f.write(PW + "\n")
    for db in ("nss", "nsschain", "nssempty"):
        shutil.rmtree(d(db), ignore_errors=True)
        os.makedirs(d(db))
    run(["certutil", "-N", "-d", "sql:" + d("nss"), "-f", d("pw.txt")])
    run(["pk12util", "-i", d("big.p12"), "-d", "sql:" + d("nss"), "-k", d("pw.txt"), "-w", d("p12pw.txt")])
    run(["certutil", "-N", "-d", "sql:" + d("nssempty"), "--empty-password"])
    chain = "sql:" + d("nsschain")
    run(["certutil", "-N", "-d", chain, "--empty-password"])
    run(["certutil", "-A", "-d", chain, "-n", "root", "-t", "CT,C,C", "-a", "-i", d("root.pem")])
    run(["certutil", "-A", "-d", chain, "-n", "int", "-t", "c,c,c", "-a", "-i", d("int.pem")])
    run(["certutil", "-A", "-d", chain, "-n", "leaf", "-t", ",,", "-a", "-i", d("leaf.pem")])
    run(["crlutil", "-I", "-d", chain, "-i", d("crl.der")])
    print(f"data set built and loaded in {time.perf_counter() - start:.1f} s ({work})")
    open(d("loaded"), "w").close()


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    peer = os.path.join(sys.argv[1], "bench", "vexkm_peer")
    if not os.access(peer, os.X_OK):
        print(f"peers.py: {peer} is not built", file=sys.stderr)
        return 1
    for tool in ("certutil", "pk12util", "crlutil", "openssl"):
        if shutil.which(tool) is None:
            print(f"peers.py: {tool} is missing (NSS tools: Debian package libnss3-tools)", file=sys.stderr)
            return 1
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="vexkm-peers-")
    os.makedirs(work, exist_ok=True)
    d = lambda name: os.path.join(work, name)

    if not os.path.exists(d("loaded")):
        load(peer, work, d)
    else:
        print(f"data set of {work} reused")

    nss = "sql:" + d("nss")
    chain = "sql:" + d("nsschain")
    certs = int(os.environ.get("VEXKM_PEER_CERTS", "10000"))
    rows = [
        ("list all labels",
         ["certutil", "-L", "-d", nss],
         ["openssl", "storeutl", "-noout", "-certs", d("all.pem")]),
        ("look up one label",
         ["certutil", "-L", "-d", nss, "-n", "cert-%05d" % (certs // 2), "-a"],
         None),
        ("list keys",
         ["certutil", "-K", "-d", nss, "-f", d("pw.txt")],
         None),
        ("export one key to PKCS#12",
         ["pk12util", "-o", d("nss-export.p12"), "-n", "key-100", "-d", nss, "-k", d("pw.txt"), "-W", PW],
         ["openssl", "pkcs12", "-export", "-inkey", d("key-100.key"), "-in", d("key-100.crt"),
          "-passout", "pass:" + PW, "-out", d("openssl-export.p12")]),
        ("open+list PKCS#12 (%d certs)" % min(2000, certs),
         ["pk12util", "-l", d("p2000.p12"), "-d", "sql:" + d("nssempty"), "-W", PW],
         ["openssl", "pkcs12", "-in", d("p2000.p12"), "-passin", "pass:" + PW, "-nokeys", "-out", os.devnull]),
        ("validate chain (CRL 1,000)",
         ["certutil", "-V", "-d", chain, "-n", "leaf", "-u", "C"],
         ["openssl", "verify", "-CAfile", d("root.pem"), "-untrusted", d("int.pem"), "-CRLfile", d("crl.pem"),
          "-crl_check", d("leaf.pem")]),
    ]
    verbs = ["list", "lookup", "keys", "export", "p12list", "validate"]

    inproc = {}
    for line in run([peer, "inproc", work]).stdout.decode().splitlines():
        name, ms = line.split("\t")
        inproc[name] = float(ms)

    def fmt(ms):
        return "n/a" if ms is None else f"{ms:9.2f}"

    def ratio(peer_ms, ours):
        return "n/a" if peer_ms is None else f"{peer_ms / ours:6.2f}x"

    print()
    print(f"times in ms, median of {REPS} (one run for a command that takes over {LONG_MS // 1000} s); "
          "ratio = peer / vexkm process (above 1: vexkm faster)")
    header = (f"{'row':34} {'NSS':>9} {'openssl':>9} {'vexkm':>9} {'vexkm':>9}   {'NSS/vex':>8} "
              f"{'ossl/vex':>8}")
    print(header)
    print(f"{'':34} {'process':>9} {'process':>9} {'process':>9} {'in-proc':>9}")
    for (name, nss_cmd, ossl_cmd), verb in zip(rows, verbs):
        nss_ms = timed(nss_cmd)
        ossl_ms = timed(ossl_cmd) if ossl_cmd else None
        ours = timed([peer, verb, work])
        print(f"{name:34} {fmt(nss_ms)} {fmt(ossl_ms)} {fmt(ours)} {fmt(inproc[verb])}   "
              f"{ratio(nss_ms, ours):>8} {ratio(ossl_ms, ours):>8}")
    print()
    print("openssl has no labelled store: no look-up by label nor key listing of its own.")
    print("vexkm's process rows include VEXKM_Init and the password's key derivation when the")
    print("database opens; the in-process column is the call alone on an open database.")
    print("vexkm's chain database holds no CRL (no exported call stores one); NSS and openssl")
    print("check the leaf against the 1,000-entry CRL.")
    if len(sys.argv) <= 2:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
