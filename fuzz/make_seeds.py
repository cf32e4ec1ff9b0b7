#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from a fresh test PKI.

    make_seeds.py --out DIR

DIR/pki is the test PKI of tests/pki/make_pki.py; DIR/<target>/ holds the seeds of fuzz_<target>, one file each.
Where a target reads a leading byte (a table index or a mode), the seeds start with the byte that its table gives
the seed's kind: the tables are in fuzz/<target>.cpp.
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_PKI = os.path.join(HERE, "..", "tests", "pki", "make_pki.py")
FAMILIES = ["gost2001", "gost2012_256", "gost2012_512", "rsa"]
GOST_FAMILIES = FAMILIES[:3]

# DER object identifiers (contents only) of the extensions cut out of certificates.
OID_KEY_USAGE = bytes.fromhex("551d0f")
OID_EXT_KEY_USAGE = bytes.fromhex("551d25")
OID_SUBJECT_KEY_ID = bytes.fromhex("551d0e")


# ---- a small DER reader: enough to cut pieces out of the PKI's files ----

def element(data, pos=0):
    """(tag, start of contents, end) of the element at data[pos]."""
    tag, length = data[pos], data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, pos, pos + length


def children(data):
    """The elements inside a constructed element's contents: a list of (tag, whole element, contents)."""
    out, pos = [], 0
    while pos < len(data):
        tag, start, end = element(data, pos)
        out.append((tag, data[pos:end], data[start:end]))
        pos = end
    return out


def contents(data):
    return children(data)[0][2]


def extensions(tbs_fields):
    """{extension OID contents: extnValue contents} of a TBSCertificate's fields."""
    found = {}
    for tag, _, body in tbs_fields:
        if tag == 0xA3:
            for _, _, ext in children(contents(body)):
                parts = children(ext)
                found[parts[0][2]] = parts[-1][2]
    return found


def signer_infos(cms):
    """The SignerInfo elements of a DER ContentInfo of signed data."""
    content_info = children(contents(cms))
    signed_data = children(contents(content_info[1][2]))
    return [whole for _, whole, _ in children(signed_data[-1][2])]


# ---- helpers ----

def run(args, env, **kwargs):
    proc = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    if proc.returncode != 0:
        raise RuntimeError("command failed: " + " ".join(args) + "\n" + proc.stderr.decode(errors="replace"))
    return proc.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Corpus:
    """One target's seed folder."""

    def __init__(self, out, target):
        self.dir = os.path.join(out, target)
        os.makedirs(self.dir)
        self.count = 0

    def add(self, name, data):
        self.count += 1
        with open(os.path.join(self.dir, f"{self.count:03d}-{name}"), "wb") as f:
            f.write(data)


# ---- the corpora ----

def certificate_crl(out, pki):
    c = Corpus(out, "certificate_crl")
    for family in FAMILIES:
        f = pki["families"][family]
        for name in ("root", "ca", "signer", "revoked", "tsa", "ocsp"):
            c.add(f"{family}-{name}.cer", read(f[name]))
        for name in ("root_crl", "ca_crl"):
            c.add(f"{family}-{name}", read(f[name]))
        # Elements one after another: subject and issuer, a certificate its issuer's CRL lists, a root and its CRL.
        c.add(f"{family}-signer-ca", read(f["signer"]) + read(f["ca"]))
        c.add(f"{family}-revoked-cacrl-ca", read(f["revoked"]) + read(f["ca_crl"]) + read(f["ca"]))
        c.add(f"{family}-root-rootcrl", read(f["root"]) + read(f["root_crl"]))


# The structure types of fuzz/decode_object.cpp, in the order of its table.
DECODE_TYPES = ["name", "public_key_info", "key_usage", "key_usage_oid", "utc_time", "octet_string", "bits",
                "integer", "multi_byte_integer", "choice_of_time", "sequence_of_any", "enhanced_key_usage",
                "enhanced_key_usage_oid", "multi_byte_uint", "pkcs7_signer_info", "cms_signer_info"]


def decode_object(out, pki, cms_messages):
    c = Corpus(out, "decode_object")

    def add(kind, name, der):
        index = DECODE_TYPES.index(kind)
        for mode in (0, 1):  # into the caller's buffer, and allocated by the library
            c.add(f"{kind}-{name}-{mode}", bytes([index, mode]) + der)

    for family in FAMILIES:
        f = pki["families"][family]
        cert = children(contents(read(f["signer"])))
        tbs = children(cert[0][2])
        offset = 1 if tbs[0][0] == 0xA0 else 0
        serial, _, issuer, validity, subject, spki = tbs[offset:offset + 6]
        ext = extensions(tbs)
        times = children(validity[2])
        add("name", f"{family}-issuer", issuer[1])
        add("name", f"{family}-subject", subject[1])
        add("public_key_info", family, spki[1])
        add("key_usage", family, ext[OID_KEY_USAGE])
        add("key_usage_oid", family, ext[OID_KEY_USAGE])
        add("utc_time", family, times[0][1])
        add("choice_of_time", family, times[1][1])
        add("octet_string", family, ext[OID_SUBJECT_KEY_ID])
        add("bits", family, cert[2][1])
        add("multi_byte_integer", family, serial[1])
        add("multi_byte_uint", family, serial[1])
        add("sequence_of_any", family, validity[1])
        add("enhanced_key_usage", family, ext[OID_EXT_KEY_USAGE])
        add("enhanced_key_usage_oid", family, ext[OID_EXT_KEY_USAGE])
        if offset:
            add("integer", f"{family}-version", tbs[0][2])
    add("choice_of_time", "generalized", b"\x18\x0f20500101000000Z")
    add("integer", "negative", b"\x02\x02\xff\x7f")
    for name, der in cms_messages:
        for i, info in enumerate(signer_infos(der)):
            add("pkcs7_signer_info", f"{name}-{i}", info)
            add("cms_signer_info", f"{name}-{i}", info)


def cms_messages(pki, env, work):
    """(name, DER) of signed messages made with the openssl command line: attached, detached, without signed
    attributes, signer named by key identifier, without certificates, certificates and CRLs only, and a
    time-stamp token."""
    content = os.path.join(work, "content.txt")
    with open(content, "wb") as f:
        f.write(b"content signed for the fuzz seeds\n")
    messages = []

    def sign(name, family, extra):
        f = pki["families"][family]
        target = os.path.join(work, name + ".p7s")
        run(["openssl", "cms", "-sign", "-binary", "-in", content, "-signer", f["signer_pem"], "-inkey",
             f["signer_key"], "-certfile", f["ca_pem"], "-outform", "DER", "-out", target] + extra, env)
        messages.append((name, read(target)))

    for family in FAMILIES:
        sign(f"{family}-attached", family, ["-nodetach"])
    sign("rsa-detached", "rsa", [])
    sign("gost2012_256-noattr", "gost2012_256", ["-nodetach", "-noattr"])
    sign("rsa-keyid", "rsa", ["-nodetach", "-keyid"])
    sign("gost2012_256-nocerts", "gost2012_256", ["-nodetach", "-nocerts"])

    f = pki["families"]["rsa"]
    target = os.path.join(work, "certs-crls.p7b")
    run(["openssl", "crl2pkcs7", "-in", f["ca_crl"], "-inform", "DER", "-certfile", f["ca_pem"], "-certfile",
         f["root_pem"], "-outform", "DER", "-out", target], env)
    messages.append(("rsa-certs-crls", read(target)))

    f = pki["families"]["gost2012_256"]
    conf = os.path.join(work, "tsa.cnf")
    with open(conf, "w") as out:
        out.write("\n".join([
            "[tsa]", "default_tsa = this_tsa", "[this_tsa]", f"serial = {os.path.join(work, 'tsa.serial')}",
            "crypto_device = builtin", f"signer_cert = {f['tsa_pem']}", f"certs = {f['ca_pem']}",
            f"signer_key = {f['tsa_key']}", "signer_digest = md_gost12_256", "default_policy = 1.2.643.2.2.38.4.1",
            "digests = md_gost12_256, sha256", "accuracy = secs:1, millisecs:500", "ordering = no",
            "tsa_name = yes", "ess_cert_id_alg = md_gost12_256", ""]))
    with open(os.path.join(work, "tsa.serial"), "w") as out:
        out.write("01\n")
    query = os.path.join(work, "query.tsq")
    token = os.path.join(work, "token.der")
    run(["openssl", "ts", "-query", "-data", content, "-md_gost12_256", "-cert", "-out", query], env)
    run(["openssl", "ts", "-reply", "-config", conf, "-queryfile", query, "-token_out", "-out", token], env)
    messages.append(("gost2012_256-timestamp-token", read(token)))
    return messages


def cms_decode(out, messages):
    c = Corpus(out, "cms_decode")
    for name, der in messages:
        c.add(f"{name}-signed-whole", bytes([0x01]) + der)  # type CMSG_SIGNED, one update
        c.add(f"{name}-any-halves", bytes([0x7E]) + der)    # any type, updates split in the middle


def pfx_import(out, pki, env, work):
    c = Corpus(out, "pfx_import")
    for family in FAMILIES:
        c.add(f"{family}-signer.pfx", read(pki["families"][family]["signer_pfx"]))
    # With the empty password, without a MAC, and certificates only.
    gost_pbe = ["-keypbe", "gost89", "-certpbe", "gost89", "-macalg", "md_gost12_256"]
    for family, extra in (("rsa", ["-passout", "pass:"]), ("gost2012_256", ["-passout", "pass:"] + gost_pbe),
                          ("rsa", ["-passout", "pass:", "-nomac"]),
                          ("rsa", ["-passout", "file:" + pki["password_file"], "-nokeys"])):
        f = pki["families"][family]
        target = os.path.join(work, "made.pfx")
        run(["openssl", "pkcs12", "-export", "-in", f["signer_pem"], "-inkey", f["signer_key"], "-certfile",
             f["ca_pem"], "-name", "signer", "-out", target] + extra, env)
        c.add(f"{family}-{'-'.join(a.strip('-') for a in extra if a.startswith('-'))}.pfx", read(target))


# The input formats of fuzz/string_to_binary.cpp, in the order of its table; 0x80 asks for a NUL-terminated text.
STRING_FORMATS = ["base64header", "base64", "binary", "hex", "hexraw", "hex_any", "base64_any", "any"]


def string_to_binary(out, pki):
    c = Corpus(out, "string_to_binary")
    der = read(pki["families"]["gost2012_256"]["ca"])[:96]
    pem = read(pki["families"]["gost2012_256"]["ca_pem"])
    b64 = base64.b64encode(der)
    lines = b"\r\n".join(b64[i:i + 64] for i in range(0, len(b64), 64)) + b"\r\n"
    hex_spaced = b"\n".join(" ".join(f"{b:02x}" for b in der[i:i + 16]).encode() for i in range(0, len(der), 16))
    texts = {"base64header": pem, "base64": lines, "binary": der, "hex": hex_spaced, "hexraw": der.hex().encode(),
             "hex_any": hex_spaced, "base64_any": pem, "any": b64}
    for index, name in enumerate(STRING_FORMATS):
        c.add(name, bytes([index]) + texts[name])
        c.add(f"{name}-terminated", bytes([index | 0x80]) + texts[name] + b"\0")


# The providers of fuzz/key_blob_import.cpp, in the order of its table.
KEY_PROVIDERS = ["rsa", "dss", "gost"]
PUBLICKEYBLOB, CUR_BLOB_VERSION, GOST_BLOB_VERSION = 0x06, 0x02, 0x20
CALG = {"rsa": 0xA400, "dss": 0x2200, "gost2001": 0x2E23, "gost2012_256": 0x2E49, "gost2012_512": 0x2E3D}


def le(number, size):
    return number.to_bytes(size, "little")


def unsigned(integer_contents):
    return int.from_bytes(integer_contents, "big")


def key_blob(provider, blob):
    return bytes([KEY_PROVIDERS.index(provider)]) + blob


def key_blob_import(out, pki, env, work):
    c = Corpus(out, "key_blob_import")

    def header(version, alg):  # BLOBHEADER
        return bytes([PUBLICKEYBLOB, version, 0, 0]) + le(CALG[alg], 4)

    def spki_of(cert):
        tbs = children(contents(read(cert)))[0][2]
        fields = children(tbs)
        offset = 1 if fields[0][0] == 0xA0 else 0
        return fields[offset + 5][2]

    # RSA: RSAPUBKEY, then the modulus little-endian.
    spki = children(spki_of(pki["families"]["rsa"]["signer"]))
    n, e = (unsigned(x[2]) for x in children(contents(spki[1][2][1:])))
    size = (n.bit_length() + 7) // 8
    c.add("rsa", key_blob("rsa", header(CUR_BLOB_VERSION, "rsa") + b"RSA1" + le(size * 8, 4) + le(e, 4) + le(n, size)))

    # DSS: DSSPUBKEY, p, q (20 bytes), g, y, then DSSSEED with no seed (counter 0xFFFFFFFF).
    params = os.path.join(work, "dsa-params.pem")
    key = os.path.join(work, "dsa.pem")
    run(["openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
         "-pkeyopt", "dsa_paramgen_q_bits:160", "-out", params], env)
    run(["openssl", "genpkey", "-paramfile", params, "-out", key], env)
    spki = children(contents(run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"], env)))
    p, q, g = (unsigned(x[2]) for x in children(children(spki[0][2])[1][2]))
    y = unsigned(contents(spki[1][2][1:]))
    size = (p.bit_length() + 7) // 8
    c.add("dss", key_blob("dss", header(CUR_BLOB_VERSION, "dss") + b"DSS1" + le(size * 8, 4) + le(p, size) +
                          le(q, 20) + le(g, size) + le(y, size) + le(0xFFFFFFFF, 4) + bytes(20)))

    # GOST: the parameter record, the DER key parameters, then X || Y little-endian as the certificate has them.
    for family in GOST_FAMILIES:
        spki = children(spki_of(pki["families"][family]["signer"]))
        algorithm = children(spki[0][2])
        point = contents(spki[1][2][1:])
        c.add(family, key_blob("gost", header(GOST_BLOB_VERSION, family) + b"MAG1" + le(len(point) * 8, 4) +
                               algorithm[1][1] + point))


def registry_reader(out):
    c = Corpus(out, "registry_reader")
    body = "\r\n".join([
        "Windows Registry Editor Version 5.00", "",
        "; the settings a host keeps", r"[HKEY_LOCAL_MACHINE\SOFTWARE\Tessarin\XAdES]",
        '"TraceLevel"=dword:00000004', '"LogFile"="xades.log"', '"Path"="C:\\\\Program Files\\\\Tessarin \\"x\\""',
        '@="default value"', '"Big"=hex(b):01,02,03,04,05,06,07,08', '"Expand"=hex(2):25,00,41,00,25,00,00,00',
        '"Multi"=hex(7):61,00,00,00,62,00,00,00,00,00', '"Binary"=hex:00,ff,\\', "  10,20,30",
        r"[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Tessarin]", '"Component"="/opt/tessarin/lib"',
        r"[HKEY_CURRENT_USER\Software\Tessarin]", '"Name"="\u0436\u00e9"', ""])
    c.add("utf8.reg", body.encode())
    c.add("utf8-bom.reg", b"\xef\xbb\xbf" + body.encode())
    c.add("utf16.reg", b"\xff\xfe" + body.encode("utf-16-le"))
    c.add("regedit4.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\A\\B]\n\"X\"=dword:7fffffff\n".encode())


DS = "http://www.w3.org/2000/09/xmldsig#"
XADES = "http://uri.etsi.org/01903/v1.3.2#"
TEMPLATE = f"""<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:tessarin:fuzz">
  <Data Id="data">payload of the seed document</Data>
  <ds:Signature xmlns:ds="{DS}" Id="signature">
    <ds:SignedInfo>
      <ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>
      <ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>
      <ds:Reference URI="">
        <ds:Transforms><ds:Transform Algorithm="{DS}enveloped-signature"/></ds:Transforms>
        <ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>
        <ds:DigestValue/>
      </ds:Reference>
    </ds:SignedInfo>
    <ds:SignatureValue/>
    <ds:KeyInfo><ds:X509Data/></ds:KeyInfo>
  </ds:Signature>
</Document>
"""
XADES_DOCUMENT = f"""<?xml version="1.0"?>
<ds:Signature xmlns:ds="{DS}" Id="s1">
  <ds:SignedInfo><ds:Reference URI="#obj"/><ds:Reference URI="#s1-props"
    Type="http://uri.etsi.org/01903#SignedProperties"/></ds:SignedInfo>
  <ds:SignatureValue>AAAA</ds:SignatureValue>
  <ds:Object Id="obj"><ds:Signature Id="nested"/></ds:Object>
  <ds:Object><xades:QualifyingProperties xmlns:xades="{XADES}" Target="#s1">
    <xades:SignedProperties Id="s1-props"><xades:SignedSignatureProperties>
      <xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime>
    </xades:SignedSignatureProperties></xades:SignedProperties>
  </xades:QualifyingProperties></ds:Object>
</ds:Signature>
"""
XPATHS = [b"", b"//*[local-name()='Signature']", b"//@Id", b"count(//*)"]


def signer_count(out, pki, work):
    c = Corpus(out, "signer_count")
    template = os.path.join(work, "template.xml")
    signed = os.path.join(work, "signed.xml")
    with open(template, "w") as f:
        f.write(TEMPLATE)
    run(["xmlsec1", "--sign", "--pkcs12", pki["families"]["rsa"]["signer_pfx"], "--pwd", pki["password"],
         "--output", signed, template], os.environ)
    documents = {"xmlsec1-signed": read(signed), "xades-shaped": XADES_DOCUMENT.encode()}
    documents["base64"] = base64.encodebytes(documents["xades-shaped"])
    for name, doc in documents.items():
        c.add(name, doc)
        for i, xpath in enumerate(XPATHS):
            c.add(f"{name}-xpath{i}", xpath + b"\0" + doc)



# Documents with every kind of node and escape that the document writer handles itself or leaves to libxml2.
WRITE_OUT_DOCUMENTS = {
    "kinds": '<?xml version="1.0" encoding="UTF-8"?>\n<!--c--><?pi d?><a xmlns="urn:a" xmlns:p="urn:p" '
             'p:b="&quot;&lt;&gt;&amp;&#10;&#13;&#9;\u0416"><![CDATA[x]]><b/>t&#13;&lt;\u20ac<?e?></a>',
    "undeclared": '<a b="&#10;">x &amp; y</a>',
    "undeclared-non-ascii": '<a b="\u0416">\u0416&#13;</a>',
    "latin1": '<?xml version="1.0" encoding="ISO-8859-1" standalone="yes"?><a>\u00e9</a>',
    "doctype": '<?xml version="1.0"?><!DOCTYPE a [<!ENTITY e "v">]><a b="&e;">&e;</a>',
}


def xml_write_out(out):
    c = Corpus(out, "xml_write_out")
    for name, doc in WRITE_OUT_DOCUMENTS.items():
        c.add(name, doc.encode("latin-1" if name == "latin1" else "utf-8"))
    c.add("xades-shaped", XADES_DOCUMENT.encode())


# The recipient whose key fuzz_decrypt_xml puts in the current user's "My" store (see fuzz/decrypt_xml.cpp).
DECRYPT_RECIPIENT = "gost2012_256"
TRANSPORTS = {"gost2001": "gost2001", "gost2012_256": "gost2012-256", "gost2012_512": "gost2012-512"}
URN = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:"


def encrypted_document(pki, env, work, family, element):
    """An EncryptedData for the family's recipient made with openssl alone: GOST 28147-89 CBC content under S-box
    1.2.643.7.1.2.5.1.1 (ISO 10126 padding), its key in a GOST key transport."""
    fam = pki["families"][family]
    key, iv = os.urandom(32), os.urandom(8)
    pad = 8 - len(element) % 8
    plain, cipher = os.path.join(work, "plain.bin"), os.path.join(work, "cipher.bin")
    key_file, transport = os.path.join(work, "key.bin"), os.path.join(work, "kt.der")
    with open(plain, "wb") as f:
        f.write(element + os.urandom(pad - 1) + bytes([pad]))
    with open(key_file, "wb") as f:
        f.write(key)
    sbox_env = dict(env, CRYPT_PARAMS="1.2.643.7.1.2.5.1.1")
    run(["openssl", "enc", "-e", "-gost89-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex(), "-in", plain,
         "-out", cipher], sbox_env)
    pub = os.path.join(work, "pub.pem")
    run(["openssl", "x509", "-in", fam["recipient_pem"], "-pubkey", "-noout", "-out", pub], env)
    run(["openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-in", key_file, "-out", transport], env)
    b64 = lambda data: base64.b64encode(data).decode()
    return ('<EncryptedData xmlns="http://www.w3.org/2001/04/xmlenc#" '
            'Type="http://www.w3.org/2001/04/xmlenc#Element">'
            f'<EncryptionMethod Algorithm="{URN}gost28147"/>'
            '<KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#"><EncryptedKey xmlns="http://www.w3.org/2001/04/xmlenc#">'
            f'<EncryptionMethod Algorithm="{URN}transport-{TRANSPORTS[family]}"/>'
            '<KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#"><KeyName>recipient</KeyName><X509Data>'
            f'<X509Certificate>{b64(read(fam["recipient"]))}</X509Certificate></X509Data></KeyInfo>'
            f'<CipherData><CipherValue>{b64(read(transport))}</CipherValue></CipherData></EncryptedKey></KeyInfo>'
            f'<CipherData><CipherValue>{b64(iv + read(cipher))}</CipherValue></CipherData>'
            '</EncryptedData>').encode()


def decrypt_xml(out, pki, env, work):
    c = Corpus(out, "decrypt_xml")
    for family in TRANSPORTS:
        c.add(family, encrypted_document(pki, env, work, family, b"<doc><p>fuzz</p></doc>"))
    inner = encrypted_document(pki, env, work, DECRYPT_RECIPIENT, b'<doc xmlns="urn:x" a="1">t<!--c--></doc>')
    c.add("below-root", b"<outer><before/>" + inner + b"</outer>")
    c.add("base64", base64.encodebytes(inner))
    c.add("not-xml-inside", encrypted_document(pki, env, work, DECRYPT_RECIPIENT, b"<doc>text</other>"))


def main():
    parser = argparse.ArgumentParser(description="Write the seed corpora of the fuzz targets.")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    if os.path.exists(out):
        shutil.rmtree(out)
    pki_dir = os.path.join(out, "pki")
    run([sys.executable, MAKE_PKI, "--out", pki_dir, "--http-port", "1", "--ocsp-port", "2", "--tsa-port", "3"],
        os.environ)
    with open(os.path.join(pki_dir, "pki.json")) as f:
        pki = json.load(f)
    env = dict(os.environ, OPENSSL_CONF=pki["openssl_conf"])
    env.pop("OPENSSL_ENGINES", None)
    with tempfile.TemporaryDirectory() as work:
        messages = cms_messages(pki, env, work)
        certificate_crl(out, pki)
        decode_object(out, pki, messages)
        cms_decode(out, messages)
        pfx_import(out, pki, env, work)
        string_to_binary(out, pki)
        key_blob_import(out, pki, env, work)
        registry_reader(out)
        signer_count(out, pki, work)
        xml_write_out(out)
        decrypt_xml(out, pki, env, work)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        print(e, file=sys.stderr)
        sys.exit(1)
