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

vexkm reads the chain row's CRL from a private slapd that peers.py starts on
127.0.0.1 for the run (Debian packages slapd and ldap-utils).

VEXKM_PEER_CERTS=N makes the data set smaller (N certificates, at least
200). vexkm's database is loaded as NSS's is, by one import of big.p12.
"""
import atexit
import base64
import ctypes
import os
import shutil
import signal
import socket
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


class Directory:
    """A private slapd on 127.0.0.1, vexkm's CRL source for the chain row:
    the intermediate's entry (named by the leaf's issuer DN) carries crl.der
    as its certificateRevocationList;binary. Its files go in a fresh
    directory under the work directory that close() removes; the server is
    ended by its pid."""

    SUFFIX = "o=Vex Peer Bench"

    def __init__(self, d):
        self.proc = None
        self.port = 0
        self.dir = tempfile.mkdtemp(prefix="slapd-", dir=d(""))

    @staticmethod
    def tool(name):
        for base in ("/usr/sbin/", "/usr/bin/", "/usr/local/sbin/"):
            if os.access(base + name, os.X_OK):
                return base + name
        return None

    @staticmethod
    def end_with_parent():
        """In the child: SIGTERM when peers.py dies, even by SIGKILL, so that
        no server outlives the run."""
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)

    @staticmethod
    def free_port():
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    @staticmethod
    def answers(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def start(self, d):
        slapd, slapadd = self.tool("slapd"), self.tool("slapadd")
        if slapd is None or slapadd is None:
            raise RuntimeError("slapd is missing (Debian packages slapd, ldap-utils)")
        conf = os.path.join(self.dir, "slapd.conf")
        os.makedirs(os.path.join(self.dir, "db"))
        with open(conf, "w") as f:
            f.write("include /etc/ldap/schema/core.schema\n"
                    f"pidfile {self.dir}/slapd.pid\n"
                    "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                    "database mdb\nmaxsize 10485760\n"
                    f'suffix "{self.SUFFIX}"\nrootdn "cn=admin,{self.SUFFIX}"\n'
                    f"rootpw Admin-pw-1\ndirectory {self.dir}/db\n"
                    "access to * by * read\n")
        with open(d("crl.der"), "rb") as f:
            crl = base64.b64encode(f.read()).decode()
        ldif = os.path.join(self.dir, "data.ldif")
        with open(ldif, "w") as f:
            f.write(f"dn: {self.SUFFIX}\nobjectClass: organization\no: Vex Peer Bench\n\n"
                    f"dn: cn=Peer Chain Intermediate,{self.SUFFIX}\nobjectClass: applicationProcess\n"
                    "objectClass: pkiCA\ncn: Peer Chain Intermediate\n"
                    f"certificateRevocationList;binary:: {crl}\n\n")
        run([slapadd, "-f", conf, "-l", ldif])
        log = open(os.path.join(self.dir, "slapd.log"), "ab")
        for _ in range(5):
            port = self.free_port()
            # -d keeps slapd in the foreground: the pid is the server's.
            self.proc = subprocess.Popen([slapd, "-f", conf, "-h", f"ldap://127.0.0.1:{port}/", "-d", "0"],
                                         stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                         preexec_fn=self.end_with_parent)
            until = time.monotonic() + 30
            while time.monotonic() < until and self.proc.poll() is None and not self.answers(port):
                time.sleep(0.02)
            if self.proc.poll() is None and self.answers(port):
                self.port = port
                log.close()
                return port
            self.stop()  # the port was taken meanwhile, or it never came up
        log.close()
        raise RuntimeError("slapd did not start: see " + os.path.join(self.dir, "slapd.log"))

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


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

    # vexkm's CRL source for the chain row; stopped on every way out (an
    # error, ^C, SIGTERM), not only at the end.
    directory = Directory(d)
    atexit.register(directory.close)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    os.environ["VEXKM_PEER_LDAP"] = f"127.0.0.1:{directory.start(d)}"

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
    print("database opens (PBKDF2-HMAC-SHA-256, 100,000 iterations, 64 bytes: most of each process")
    print("row); the in-process column is the call alone on an open database.")
    print("The chain row checks the leaf against the intermediate's 1,000-entry CRL everywhere:")
    print("NSS from its database, openssl from crl.pem, vexkm from a local slapd (the CRL in the")
    print("intermediate's directory entry, read over LDAP at every validation, as no exported call")
    print("stores a CRL in a vexkm database).")
    directory.close()
    if len(sys.argv) <= 2:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
