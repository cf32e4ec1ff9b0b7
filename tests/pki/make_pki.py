#!/usr/bin/env python3
"""Writes a fresh test PKI for GOST R 34.10-2001, 2012-256, 2012-512 and RSA.

    make_pki.py --out DIR --http-port P1 --ocsp-port P2 --tsa-port P3

Everything is made with the openssl command line and the GOST engine, configured by DIR/openssl.cnf (written
here; the machine's openssl.cnf is never read). One folder per family: DIR/gost2001, DIR/gost2012_256,
DIR/gost2012_512, DIR/rsa, each holding

    root.{cer,pem,key}           self-signed root CA
    ca.{cer,pem,key}             intermediate CA issued by root
    NAME.{cer,pem,key,pfx}       for NAME in signer, revoked, tsa, ocsp, recipient (issued by ca)
    NAME.{cer,pem,key}           for NAME in VARIANTS (issued by ca): variants that one rule of a policy
                                 refuses: tsa_noncritical (the time-stamping extended key usage not critical),
                                 tsa_wrong_eku (codeSigning only), tsa_no_eku (no extended key usage),
                                 ocsp_no_signing (a responder with no-check but without OCSPSigning),
                                 signer_expired (a signer whose validity ended a day ago)
    NAME.{cer,pem,key}           for NAME in ROOT_ISSUED (issued by root): ocsp_root (a responder like ocsp,
                                 authorised for the certificates root issued but not for those ca issued)
    root_expired.{cer,pem}       the root again, self-signed with its name and key, its validity ended a day ago
    root.crl, ca.crl             DER CRLs; ca.crl lists "revoked" (keyCompromise)
    ca-index.txt, ca-serial      the openssl ca database of ca (for an OCSP responder)

.cer is DER, .pem is PEM, .key is unencrypted PEM PKCS#8, .pfx is PKCS#12 with the password of
DIR/password.txt and the chain (ca, root) inside. Every certificate issued by a CA carries the CRL distribution
point http://127.0.0.1:P1/<family>/<issuer>.crl, AIA caIssuers http://127.0.0.1:P1/<family>/<issuer>.cer and
AIA OCSP http://127.0.0.1:P2/<family>.

DIR/pki.json lists every file:
    {"openssl_conf": ..., "password": ..., "password_file": ..., "ports": {"http", "ocsp", "tsa"},
     "families": {FAMILY: {"dir", "root", "root_pem", "root_key", "ca", ..., "signer", "signer_pem",
                           "signer_key", "signer_pfx", ..., "root_crl", "ca_crl", "ca_index", "ca_serial",
                           "ocsp_url", "tsa_url", "key_algorithm", "digest"}}}
"""

import argparse
import concurrent.futures
import datetime
import json
import os
import shutil
import subprocess
import sys

GOST_ENGINE = "/usr/lib/x86_64-linux-gnu/engines-3/gost.so"
PASSWORD = "tessarin-test"

# family -> (genpkey arguments, digest for certificates and CRLs, PFX options). The engine's "paramset:A" selects
# the parameter set 1.2.643.2.2.35.1 for 2001 and 2012-256 keys and 1.2.643.7.1.2.1.2.1 for 2012-512 keys.
GOST_PFX = ["-keypbe", "gost89", "-certpbe", "gost89", "-macalg", "md_gost12_512"]
FAMILIES = {
    "gost2001": (["-algorithm", "gost2001", "-pkeyopt", "paramset:A"], "md_gost94", GOST_PFX),
    "gost2012_256": (["-algorithm", "gost2012_256", "-pkeyopt", "paramset:A"], "md_gost12_256", GOST_PFX),
    "gost2012_512": (["-algorithm", "gost2012_512", "-pkeyopt", "paramset:A"], "md_gost12_512", GOST_PFX),
    "rsa": (["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"], "sha256", []),
}
FAMILY_TITLES = {"gost2001": "GOST 2001", "gost2012_256": "GOST 2012-256", "gost2012_512": "GOST 2012-512",
                 "rsa": "RSA"}
END_ENTITIES = ["signer", "revoked", "tsa", "ocsp", "recipient"]
# Certificates issued by ca that differ from an end entity in one respect, without a PFX.
VARIANTS = ["tsa_noncritical", "tsa_wrong_eku", "tsa_no_eku", "ocsp_no_signing", "signer_expired"]
# Certificates issued by root besides ca, without a PFX.
ROOT_ISSUED = ["ocsp_root"]
# Variants whose validity lies entirely in the past (one hour, starting with the CA's).
EXPIRED = ["signer_expired"]
TITLES = {"root": "Root CA", "root_expired": "Root CA", "ca": "Issuing CA", "signer": "Signer", "revoked": "Revoked Signer",
          "tsa": "Time-Stamp Authority", "ocsp": "OCSP Responder", "recipient": "Recipient",
          "tsa_noncritical": "Time-Stamp Authority Non-Critical EKU",
          "tsa_wrong_eku": "Time-Stamp Authority Wrong EKU", "tsa_no_eku": "Time-Stamp Authority Without EKU",
          "ocsp_no_signing": "OCSP Responder Without OCSPSigning", "signer_expired": "Expired Signer",
          "ocsp_root": "Root OCSP Responder"}

ENGINE_CONF = f"""openssl_conf = openssl_def
[openssl_def]
engines = engine_section
providers = provider_section
[provider_section]
default = default_section
[default_section]
activate = 1
[engine_section]
gost = gost_section
[gost_section]
engine_id = gost
dynamic_path = {GOST_ENGINE}
default_algorithms = ALL
CRYPT_PARAMS = 1.2.643.2.2.31.1
"""

# The openssl ca configuration of one CA; {dir} is its database folder.
# string_mask = pkix: PrintableString wherever the text allows it, as CryptoAPI encodes names, so that a name
# encoded from its text form matches the certificate's bytes.
CA_CONF = """string_mask = pkix
[ca]
default_ca = this_ca
[this_ca]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = {md}
policy = policy_any
unique_subject = no
copy_extensions = none
default_crl_days = 30
crl_extensions = crl_ext
[policy_any]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied
emailAddress = optional
[req]
distinguished_name = req_dn
prompt = no
[req_dn]
CN = unused
[crl_ext]
authorityKeyIdentifier = keyid:always
{sections}
"""

PROFILES = {
    "root": ["basicConstraints = critical, CA:TRUE",
             "keyUsage = critical, keyCertSign, cRLSign, digitalSignature",
             "subjectKeyIdentifier = hash"],
    "root_expired": ["basicConstraints = critical, CA:TRUE",
                     "keyUsage = critical, keyCertSign, cRLSign, digitalSignature"],
    "ca": ["basicConstraints = critical, CA:TRUE, pathlen:0",
           "keyUsage = critical, keyCertSign, cRLSign, digitalSignature"],
    "signer": ["keyUsage = critical, digitalSignature, nonRepudiation",
               "extendedKeyUsage = emailProtection, clientAuth",
               "subjectAltName = email:signer@tessarin.test"],
    "revoked": ["keyUsage = critical, digitalSignature, nonRepudiation",
                "extendedKeyUsage = emailProtection, clientAuth"],
    "signer_expired": ["keyUsage = critical, digitalSignature, nonRepudiation",
                       "extendedKeyUsage = emailProtection, clientAuth"],
    "tsa": ["keyUsage = critical, digitalSignature, nonRepudiation",
            "extendedKeyUsage = critical, timeStamping"],
    "tsa_noncritical": ["keyUsage = critical, digitalSignature, nonRepudiation",
                        "extendedKeyUsage = timeStamping"],
    "tsa_wrong_eku": ["keyUsage = critical, digitalSignature, nonRepudiation",
                      "extendedKeyUsage = critical, codeSigning"],
    "tsa_no_eku": ["keyUsage = critical, digitalSignature, nonRepudiation"],
    "ocsp": ["keyUsage = critical, digitalSignature",
             "extendedKeyUsage = OCSPSigning",
             "noCheck = ignored"],
    "ocsp_root": ["keyUsage = critical, digitalSignature",
                  "extendedKeyUsage = OCSPSigning",
                  "noCheck = ignored"],
    "ocsp_no_signing": ["keyUsage = critical, digitalSignature",
                        "noCheck = ignored"],
    "recipient": ["keyUsage = critical, keyEncipherment, keyAgreement, dataEncipherment",
                  "extendedKeyUsage = emailProtection"],
}


def run(args, env, cwd=None):
    proc = subprocess.run(args, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise RuntimeError("command failed: " + " ".join(args) + "\n" + proc.stderr.decode(errors="replace"))
    return proc.stdout


def asn1_time(t):
    return t.strftime("%y%m%d%H%M%SZ") if t.year < 2050 else t.strftime("%Y%m%d%H%M%SZ")


def extension_section(name, family, issuer, ports):
    lines = list(PROFILES[name])
    if name != "root":
        lines.append("subjectKeyIdentifier = hash")
    if issuer is not None:
        base = f"http://127.0.0.1:{ports['http']}/{family}"
        lines += ["authorityKeyIdentifier = keyid:always",
                  f"crlDistributionPoints = URI:{base}/{issuer}.crl",
                  f"authorityInfoAccess = caIssuers;URI:{base}/{issuer}.cer, "
                  f"OCSP;URI:http://127.0.0.1:{ports['ocsp']}/{family}"]
    return f"[ext_{name}]\n" + "\n".join(lines) + "\n"


def make_ca_db(folder, family, md, ports, profiles):
    """Creates the openssl ca database of one CA; profiles lists (certificate name, its issuer's name)."""
    os.makedirs(os.path.join(folder, "newcerts"))
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "index.txt.attr"), "w") as f:
        f.write("unique_subject = no\n")
    # Distinct serials per CA (and per family) make mix-ups between certificates visible in tests.
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("%02X%02X01\n" % (list(FAMILIES).index(family) + 0x10, len(profiles)))
    with open(os.path.join(folder, "crlnumber"), "w") as f:
        f.write("01\n")
    sections = "".join(extension_section(n, family, issuer, ports) for n, issuer in profiles)
    conf = os.path.join(folder, "ca.cnf")
    with open(conf, "w") as f:
        f.write(CA_CONF.format(dir=folder, md=md, sections=sections))
    return conf


def make_family(out, family, ports, env):
    genpkey, md, pfx_options = FAMILIES[family]
    fdir = os.path.join(out, family)
    os.makedirs(fdir)
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    start = asn1_time(now - datetime.timedelta(days=1))
    ca_end = asn1_time(now - datetime.timedelta(days=1) + datetime.timedelta(days=3652))
    ee_end = asn1_time(now - datetime.timedelta(days=1) + datetime.timedelta(days=730))
    expired_end = asn1_time(now - datetime.timedelta(days=1) + datetime.timedelta(hours=1))
    crl_start = asn1_time(now - datetime.timedelta(hours=1))
    crl_end = asn1_time(now + datetime.timedelta(days=30))
    password_file = os.path.join(out, "password.txt")

    def path(name, ext):
        return os.path.join(fdir, f"{name}.{ext}")

    def genkey(name):
        run(["openssl", "genpkey"] + genpkey + ["-out", path(name, "key")], env)

    def subject(name):
        title = FAMILY_TITLES[family]
        return f"/C=RU/O=Tessarin Test/OU={title}/CN=Tessarin {title} {TITLES[name]}"

    def csr(name):
        run(["openssl", "req", "-new", "-key", path(name, "key"), "-subj", subject(name), "-out", path(name, "csr"),
             "-config", root_conf], env)

    def issue(conf, name, end, extra):
        run(["openssl", "ca", "-batch", "-notext", "-config", conf, "-extensions", f"ext_{name}",
             "-startdate", start, "-enddate", end, "-in", path(name, "csr"), "-out", path(name, "pem")] + extra, env)
        run(["openssl", "x509", "-in", path(name, "pem"), "-outform", "DER", "-out", path(name, "cer")], env)
        os.remove(path(name, "csr"))

    def gencrl(conf, name, signer_args):
        run(["openssl", "ca", "-batch", "-config", conf, "-gencrl", "-crl_lastupdate", crl_start,
             "-crl_nextupdate", crl_end, "-out", path(name, "crl.pem")] + signer_args, env)
        run(["openssl", "crl", "-in", path(name, "crl.pem"), "-outform", "DER", "-out", path(name, "crl")], env)
        os.remove(path(name, "crl.pem"))

    root_db = os.path.join(fdir, ".root-db")
    ca_db = os.path.join(fdir, ".ca-db")
    root_conf = make_ca_db(root_db, family, md, ports, [("root", None), ("root_expired", None), ("ca", "root")] +
                           [(n, "root") for n in ROOT_ISSUED])
    ca_conf = make_ca_db(ca_db, family, md, ports, [(n, "ca") for n in END_ENTITIES + VARIANTS])

    genkey("root")
    csr("root")
    issue(root_conf, "root", ca_end, ["-selfsign", "-keyfile", path("root", "key")])
    run(["openssl", "req", "-new", "-key", path("root", "key"), "-subj", subject("root"), "-out",
         path("root_expired", "csr"), "-config", root_conf], env)
    issue(root_conf, "root_expired", expired_end, ["-selfsign", "-keyfile", path("root", "key")])
    genkey("ca")
    csr("ca")
    issue(root_conf, "ca", ca_end, ["-cert", path("root", "pem"), "-keyfile", path("root", "key")])
    for name in ROOT_ISSUED:
        genkey(name)
        csr(name)
        issue(root_conf, name, ee_end, ["-cert", path("root", "pem"), "-keyfile", path("root", "key")])
    ca_args = ["-cert", path("ca", "pem"), "-keyfile", path("ca", "key")]
    for name in END_ENTITIES + VARIANTS:
        genkey(name)
        csr(name)
        issue(ca_conf, name, expired_end if name in EXPIRED else ee_end, ca_args)

    run(["openssl", "ca", "-batch", "-config", ca_conf, "-revoke", path("revoked", "pem"),
         "-crl_reason", "keyCompromise"] + ca_args, env)
    gencrl(root_conf, "root", ["-cert", path("root", "pem"), "-keyfile", path("root", "key")])
    gencrl(ca_conf, "ca", ca_args)
    shutil.copyfile(os.path.join(ca_db, "index.txt"), os.path.join(fdir, "ca-index.txt"))
    shutil.copyfile(os.path.join(ca_db, "serial"), os.path.join(fdir, "ca-serial"))

    chain = os.path.join(fdir, ".chain.pem")
    with open(chain, "w") as f:
        for name in ("ca", "root"):
            with open(path(name, "pem")) as c:
                f.write(c.read())
    for name in END_ENTITIES:
        run(["openssl", "pkcs12", "-export", "-in", path(name, "pem"), "-inkey", path(name, "key"),
             "-certfile", chain, "-name", name, "-passout", f"file:{password_file}", "-out", path(name, "pfx")]
            + pfx_options, env)
    os.remove(chain)
    shutil.rmtree(root_db)
    shutil.rmtree(ca_db)

    entry = {"dir": fdir, "key_algorithm": genpkey[1], "digest": md,
             "ocsp_url": f"http://127.0.0.1:{ports['ocsp']}/{family}",
             "tsa_url": f"http://127.0.0.1:{ports['tsa']}/{family}",
             "root_crl": path("root", "crl"), "ca_crl": path("ca", "crl"),
             "ca_index": os.path.join(fdir, "ca-index.txt"), "ca_serial": os.path.join(fdir, "ca-serial")}
    for name in ["root", "ca"] + END_ENTITIES + VARIANTS + ROOT_ISSUED:
        entry[name] = path(name, "cer")
        entry[f"{name}_pem"] = path(name, "pem")
        entry[f"{name}_key"] = path(name, "key")
        if name in END_ENTITIES:
            entry[f"{name}_pfx"] = path(name, "pfx")
    entry["root_expired"] = path("root_expired", "cer")
    entry["root_expired_pem"] = path("root_expired", "pem")
    return entry


def main():
    parser = argparse.ArgumentParser(description="Write a fresh GOST and RSA test PKI.")
    parser.add_argument("--out", required=True)
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--ocsp-port", type=int, required=True)
    parser.add_argument("--tsa-port", type=int, required=True)
    parser.add_argument("--families", default=",".join(FAMILIES),
                        help="comma-separated subset of " + ", ".join(FAMILIES))
    args = parser.parse_args()

    out = os.path.abspath(args.out)
    families = [f for f in args.families.split(",") if f]
    unknown = [f for f in families if f not in FAMILIES]
    if unknown:
        parser.error("unknown family: " + ", ".join(unknown))
    os.makedirs(out, exist_ok=True)
    for family in families:
        if os.path.exists(os.path.join(out, family)):
            shutil.rmtree(os.path.join(out, family))
    conf = os.path.join(out, "openssl.cnf")
    with open(conf, "w") as f:
        f.write(ENGINE_CONF)
    password_file = os.path.join(out, "password.txt")
    with open(password_file, "w") as f:
        f.write(PASSWORD + "\n")
    env = dict(os.environ, OPENSSL_CONF=conf)
    env.pop("OPENSSL_ENGINES", None)
    ports = {"http": args.http_port, "ocsp": args.ocsp_port, "tsa": args.tsa_port}

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(families)) as pool:
        futures = {f: pool.submit(make_family, out, f, ports, env) for f in families}
        result = {f: fut.result() for f, fut in futures.items()}

    with open(os.path.join(out, "pki.json"), "w") as f:
        json.dump({"openssl_conf": conf, "password": PASSWORD, "password_file": password_file,
                   "ports": ports, "families": result}, f, indent=2)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        print(e, file=sys.stderr)
        sys.exit(1)
