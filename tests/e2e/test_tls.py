"""Explicit TLS end to end: ftplib's FTP_TLS, curl --ssl-reqd and lftp
with forced TLS move files byte-identically; the login and data rules;
data connections that do not resume the control session are refused; CCC;
site-to-site transfers with CPSV and SSCN between two sites; broken
handshakes end only their own session."""

import ftplib
import io
import os
import socket
import ssl
import time
from pathlib import Path

import pytest

from conftest import WAIT_SECONDS, content, lftp, login, online_table, run_client, served_site, set_userfile_line
from conftest import stat_and_abort_a_stalled_download

ALICE_UID = 100  # the first account marlod-site adds


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class ResumingFTP_TLS(ftplib.FTP_TLS):
    """FTP_TLS whose data connections resume the control connection's
    session, as curl, lftp and the usual clients do."""

    kept_session = None

    def ccc(self):
        self.kept_session = self.sock.session
        return super().ccc()

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.kept_session or self.sock.session)
        return conn, size


def tls_login(site, cls=ResumingFTP_TLS, user="alice", host=None):
    client = cls(context=client_context(), timeout=WAIT_SECONDS)
    client.connect(host or site.host, site.port)
    client.login(user, "secret")
    return client


def prepare(site):
    """alice may upload into /site/up, which holds a file to download."""
    site.add_user("alice", flags="1")
    up = site.root / "site" / "up"
    up.mkdir(parents=True)
    os.chown(up, ALICE_UID, ALICE_UID)
    (up / "known.bin").write_bytes(content(3_000_000, seed=7))
    return up


@pytest.fixture
def started(tls_site):
    up = prepare(tls_site)
    tls_site.start("-l")
    return tls_site, up


def test_ftplib_lists_downloads_and_uploads_over_tls(started):
    site, up = started
    client = tls_login(site)
    client.prot_p()
    assert "known.bin" in "\n".join(client.nlst("/site/up"))
    got = io.BytesIO()
    client.retrbinary("RETR /site/up/known.bin", got.write)
    assert got.getvalue() == content(3_000_000, seed=7)
    sent = content(2_500_000, seed=9)
    client.storbinary("STOR /site/up/sent.bin", io.BytesIO(sent))
    assert (up / "sent.bin").read_bytes() == sent
    client.quit()
    assert '"alice" "TLSv1.3 TLS_AES_128_GCM_SHA256"' in site.log("marlod.log")


def test_curl_with_ssl_required(started):
    site, up = started
    url = f"ftp://alice:secret@{site.host}:{site.port}/site/up/"
    sent = content(1_500_000, seed=3)
    local = site.workdir / "sent.bin"
    local.write_bytes(sent)
    listing = run_client("curl", "-sS", "--ssl-reqd", "-k", url)
    assert listing.returncode == 0, listing.stderr
    assert b"known.bin" in listing.stdout
    upload = run_client("curl", "-sS", "--ssl-reqd", "-k", "-T", str(local), url)
    assert upload.returncode == 0, upload.stderr
    download = run_client("curl", "-sS", "--ssl-reqd", "-k", url + "known.bin")
    assert download.returncode == 0, download.stderr
    assert download.stdout == content(3_000_000, seed=7)
    assert (up / "sent.bin").read_bytes() == sent


def test_lftp_with_forced_tls(started):
    site, up = started
    sent = site.workdir / "lsent.bin"
    sent.write_bytes(content(1_200_000, seed=5))
    got = site.workdir / "lgot.bin"
    result = lftp(site, "alice", "secret",
                  "set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                  "set ssl:verify-certificate no; "
                  f"cls /site/up; put {sent} -o /site/up/lsent.bin; "
                  f"get /site/up/known.bin -o {got}")
    assert result.returncode == 0, result.stderr
    assert "known.bin" in result.stdout
    assert (up / "lsent.bin").read_bytes() == sent.read_bytes()
    assert got.read_bytes() == content(3_000_000, seed=7)


def test_stat_and_abort_reach_a_protected_download_the_client_stopped_reading(started):
    site, up = started
    with open(up / "sparse.bin", "wb") as out:
        out.truncate(512 << 20)
    set_userfile_line(site, "alice", "CREDITS", "10000000")
    client = tls_login(site)
    client.prot_p()
    client.voidcmd("TYPE I")
    connection = client.transfercmd("RETR /site/up/sparse.bin")
    stat_and_abort_a_stalled_download(client, connection)


def test_rules_require_tls_for_the_login_and_for_data(tls_site):
    prepare(tls_site)
    tls_site.set("tls_login", "*")
    tls_site.set("tls_data", "*")
    tls_site.start()
    clear = tls_site.ftp()
    with pytest.raises(ftplib.error_perm, match="530 This site requires TLS for the login of alice"):
        clear.login("alice", "secret")
    clear.close()
    client = tls_login(tls_site)
    with pytest.raises(ftplib.error_perm, match="521 Data connections must be protected"):
        client.nlst("/site/up")
    client.prot_p()
    assert client.nlst("/site/up")
    client.quit()


def test_a_data_connection_that_does_not_resume_the_session_is_refused(started):
    site, _ = started
    client = tls_login(site, cls=ftplib.FTP_TLS)
    client.prot_p()
    with pytest.raises((ftplib.error_perm, ftplib.error_temp),
                       match="522 The data connection must resume"):
        client.nlst("/site/up")
    assert client.voidcmd("NOOP").startswith("200")
    assert "did not resume the control connection's TLS session" in site.log("error.log")


def test_ccc_returns_to_clear_text_after_login(started):
    site, _ = started
    client = tls_login(site)
    client.prot_p()
    client.ccc()
    assert client.pwd() == "/"
    # The data connections stay protected: the session cache outlives CCC.
    assert "known.bin" in "\n".join(client.nlst("/site/up"))
    client.quit()


def test_who_and_the_online_table_tell_a_protected_session_from_a_clear_one(started):
    site, _ = started
    protected = tls_login(site)
    protected.voidcmd("NOOP")
    clear = login(site, "alice")
    who = clear.sendcmd("SITE WHO").splitlines()
    assert sum("(TLS)" in line for line in who) == 1, who

    def protected_status():
        entry = next(e for e in online_table(site, 25) if e["procid"] and e["status"].startswith("NOOP"))
        return entry["status"], entry["status_raw"][-4:]

    # Programs reading the status as text see the command line alone.
    assert protected_status() == ("NOOP\r\n", b"TLS\0")
    protected.ccc()
    protected.voidcmd("NOOP")
    assert protected_status() == ("NOOP\r\n", b"\0\0\0\0")
    assert "(TLS)" not in clear.sendcmd("SITE WHO")
    protected.quit()
    clear.quit()


@pytest.mark.parametrize("client_role", ["CPSV", "SSCN ON"])
def test_site_to_site_transfer_with_the_client_role(tmp_path, client_role):
    """A (127.0.0.2) sends known.bin to B (127.0.0.1); A takes the client
    role of the data connection's handshake."""
    sites = []
    generators = []
    for name, host in (("a", "127.0.0.2"), ("b", "127.0.0.1")):
        (tmp_path / name).mkdir()
        generator = served_site(tmp_path / name, ["--tls"])
        made = next(generator)
        generators.append(generator)
        made.host = host
        prepare(made)
        made.start()
        sites.append(made)
    try:
        source_site, target_site = sites
        source = tls_login(source_site)
        target = tls_login(target_site)
        for client in (source, target):
            client.prot_p()
        if client_role == "CPSV":
            reply = source.sendcmd("CPSV")
        else:
            assert source.sendcmd("SSCN ON") == "200 SSCN:CLIENT METHOD"
            reply = source.sendcmd("PASV")
        address = reply[reply.index("(") + 1:reply.index(")")]
        target.sendcmd("PORT " + address)
        target.putcmd("STOR /site/up/copy.bin")
        source.putcmd("RETR /site/up/known.bin")
        for client in (target, source):
            assert client.getresp().startswith("150")
        for client in (source, target):
            assert client.voidresp().startswith("226")
        assert (target_site.root / "site" / "up" / "copy.bin").read_bytes() == content(3_000_000, seed=7)
    finally:
        for generator in generators:
            for _ in generator:
                pass


@pytest.mark.parametrize("after_auth", [b"", b"GET / HTTP/1.0\r\n\r\n" * 4, b"\x16\x03\x01\x00\x10abc"])
def test_a_broken_handshake_ends_only_its_own_session(started, after_auth):
    site, _ = started
    raw = site.raw()
    raw.read_reply()
    assert raw.command("AUTH TLS") == ["234 AUTH TLS successful."]
    raw.send(after_auth)
    raw.sock.shutdown(socket.SHUT_WR)
    # At most an alert comes back before the server closes.
    try:
        while raw.sock.recv(4096):
            pass
    except ConnectionResetError:
        pass
    raw.close()
    client = tls_login(site)
    assert client.pwd() == "/"
    client.quit()
    deadline = time.monotonic() + WAIT_SECONDS
    while "TLS handshake on the control connection" not in site.log("error.log"):
        assert time.monotonic() < deadline
        time.sleep(0.05)


def test_quit_ends_a_protected_session_with_a_close_notify(started):
    site, _ = started
    raw = site.raw()
    raw.read_reply()
    assert raw.command("AUTH TLS") == ["234 AUTH TLS successful."]
    context = client_context()
    context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF  # a cut connection raises SSLEOFError
    protected = context.wrap_socket(raw.sock, suppress_ragged_eofs=False)
    protected.settimeout(WAIT_SECONDS)
    protected.sendall(b"QUIT\r\n")
    received = b""
    while chunk := protected.recv(4096):
        received += chunk
    assert received.startswith(b"221")
    protected.close()


def test_protection_commands_keep_their_order(started):
    site, _ = started
    raw = site.raw()
    raw.read_reply()
    features = raw.command("FEAT")
    assert {" AUTH TLS", " PBSZ", " PROT", " CCC", " SSCN", " CPSV"} <= set(features)
    table = [
        ("PBSZ 0", "503 PBSZ needs a protected control connection"),
        ("PROT P", "503 PROT needs PBSZ first."),
        ("AUTH KERBEROS_V4", "504 AUTH KERBEROS_V4 is not supported"),
        ("CCC", "530 "),
    ]
    for line, expected in table:
        assert raw.command(line)[-1].startswith(expected), line
    raw.close()


@pytest.mark.parametrize("damage, logged", [
    ("remove", "TLS: cannot read {key}: No such file or directory: TLS is off"),
    ("garble", "TLS cannot start: {key} holds no readable PEM private key"),
])
def test_without_a_usable_key_tls_is_off_and_clear_sessions_work(tls_site, damage, logged):
    prepare(tls_site)
    key = [line.split()[1] for line in tls_site.config.splitlines() if line.startswith("tls_key ")][0]
    if damage == "remove":
        os.unlink(key)
    else:
        Path(key).write_text("-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n")
    tls_site.start()
    client = tls_site.ftp()
    with pytest.raises(ftplib.error_temp, match="431 TLS is not available"):
        client.sendcmd("AUTH TLS")
    client.login("alice", "secret")
    assert client.pwd() == "/"
    client.quit()
    assert logged.format(key=key) in tls_site.log("error.log")
