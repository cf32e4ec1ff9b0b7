#!/usr/bin/env python3
"""XadesGetSignerCount of a 64 MiB document against `xmllint --noout` on the same file: wall time and peak
resident memory of each whole process, best of several runs. Usage: signer_count_vs_xmllint.py <signer_count>"""
import os
import subprocess
import sys
import tempfile
import time

SIZE = 64 << 20
RUNS = 5
LIMIT = 1.2
DS = "http://www.w3.org/2000/09/xmldsig#"


def make_document(path):
    """An ordinary document: nested records with attributes and text, and a signature now and then."""
    record = ('<record id="r{0}" kind="entry"><name>Record number {0}</name>'
              '<value unit="kg">{0}.25</value><note>An ordinary line of text for this record.</note></record>\n')
    signature = '<ds:Signature Id="s{0}"><ds:SignedInfo/><ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature>\n'
    signatures = 0
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<records xmlns:ds="%s">\n' % DS)
        written, n = 0, 0
        while written < SIZE - 256:
            text = record.format(n)
            if n % 1000 == 0:
                text += signature.format(n)
                signatures += 1
            f.write(text)
            written += len(text)
            n += 1
        f.write("</records>\n")
    return signatures


def measure(command):
    """(seconds, peak RSS in MiB, stdout): the lowest time and the lowest peak over the runs."""
    times, peaks, out = [], [], b""
    for _ in range(RUNS):
        start = time.monotonic()
        proc = subprocess.Popen(command, stdout=subprocess.PIPE)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        times.append(time.monotonic() - start)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("%s failed" % command[0])
        peaks.append(usage.ru_maxrss / 1024.0)
    return min(times), min(peaks), out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as tmp:
        doc = os.path.join(tmp, "document.xml")
        expected = make_document(doc)
        os.environ["TESSARIN_MACHINE_DIR"] = os.path.join(tmp, "machine")
        os.environ["TESSARIN_USER_DIR"] = os.path.join(tmp, "user")
        parse = measure(["xmllint", "--noout", doc])
        count = measure([sys.argv[1], doc])
        if int(count[2]) != expected:
            sys.exit("count %s, expected %d" % (count[2].strip(), expected))
        print("document: %.1f MiB, %d signatures" % (os.path.getsize(doc) / 1048576.0, expected))
        print("%-22s %8s %12s" % ("", "time (s)", "peak (MiB)"))
        print("%-22s %8.3f %12.1f" % ("xmllint --noout", parse[0], parse[1]))
        print("%-22s %8.3f %12.1f" % ("XadesGetSignerCount", count[0], count[1]))
        time_ratio, memory_ratio = count[0] / parse[0], count[1] / parse[1]
        print("ratio: time %.2f, peak memory %.2f (limit %.1f)" % (time_ratio, memory_ratio, LIMIT))
        if time_ratio > LIMIT or memory_ratio > LIMIT:
            sys.exit(1)


if __name__ == "__main__":
    main()
