// What the text of error 6 says of a file that cannot be used and of a Receiver that is refused:
// what it is, what is wrong and what mends it, in one line that fits and that nobody can forge.
#include "ruv/tls_reason.h"

#include <sys/stat.h>

#include <fstream>

#include "ruv/ruvlibsetters.h"
#include "tests/ruv/tls_kit.h"

namespace {

constexpr const char *kSecret = "the-content-of-a-file";

// The identities, and files that are wrong in one way each.
struct files : tls::identities {
    files() {
        write("empty", "");
        write("text", std::string(kSecret) + "\n");
        write("damaged", "-----BEGIN CERTIFICATE-----\nTUlJ\n-----END CERTIFICATE-----\n");
        write("damaged_key", "-----BEGIN PRIVATE KEY-----\nTUlJ\n-----END PRIVATE KEY-----\n");
        write("secret", std::string(kSecret));
        chmod(file("secret").c_str(), 0);
        mkdir(file("directory").c_str(), 0755);
        FILE *out = fopen(file("locked.key").c_str(), "w");
        PEM_write_PrivateKey(out, client.key, EVP_aes_128_cbc(),
                             reinterpret_cast<const unsigned char *>("word"), 4, nullptr, nullptr);
        fclose(out);
        out = fopen(file("ca.der").c_str(), "w");
        i2d_X509_fp(out, authority.cert);
        fclose(out);
        EVP_PKEY *other_kind = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        out = fopen(file("other.key").c_str(), "w");
        PEM_write_PrivateKey(out, other_kind, nullptr, nullptr, 0, nullptr, nullptr);
        fclose(out);
        EVP_PKEY_free(other_kind);
    }
    void write(const std::string &name, const std::string &content) const {
        std::ofstream(file(name)) << content;
    }
};

const files &made() {
    static const files all;
    return all;
}

// The part of the text behind the documented one.
std::string reason_of(RUVConn *conn) {
    const std::string text = text_of(conn, ruverrno);
    EXPECT_LT(text.size(), 512u);
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    const size_t at = text.find("): ");
    return at == std::string::npos ? text : text.substr(at + 3);
}

// The same without the TLS library's own words, which stand in brackets behind ours.
std::string without_detail(std::string reason) {
    const size_t begin = reason.rfind('('), end = reason.rfind(')');
    if (begin != std::string::npos) {
        EXPECT_GT(end, begin + 1) << "no words: " << reason;
        reason.replace(begin, end - begin + 1, "(...)");
    }
    return reason;
}

// The reason for which the three files are refused.
std::string refusal(const std::string &ca, const std::string &cert = "",
                    const std::string &key = "") {
    conn_ptr conn = make_conn(1);
    clear_error();
    EXPECT_EQ(RUVSetTLSOptions(conn.get(), "1.2", ca.c_str(), nullptr, cert.c_str(), key.c_str()),
              -1);
    EXPECT_EQ(ruverrno, 6);
    EXPECT_NE(ruverrno4, 0) << "the library's own number";
    return without_detail(reason_of(conn.get()));
}

const std::string kMissing = ": there is no such file; correct the path or put the file there";
const std::string kDirectory = ": this is a directory; give the path of one file";
const std::string kEmpty = ": the file is empty; put it there anew";

std::string unusable(const char *what) {
    return std::string(": it holds no usable ") + what +
           " in PEM form (...); convert or replace it";
}

TEST(TlsReason, OfFilesOfCertificates) {
    const std::pair<const char *, std::string> rows[] = {
        {"absent", kMissing},
        {"text/absent", kMissing},
        {"directory", kDirectory},
        {"empty", kEmpty},
        {"text", unusable("certificate")},
        {"ca.der", unusable("certificate")},
        {"client.key", unusable("certificate")},
        {"damaged", unusable("certificate")},
    };
    for (const auto &[name, problem] : rows) {
        const std::string path = made().file(name), ca = made().file("ca.pem");
        EXPECT_EQ(refusal(path), "trusted certificates " + path + problem);
        EXPECT_EQ(refusal(ca, path), "client certificate " + path + problem);
    }
}

TEST(TlsReason, OfFilesOfKeys) {
    const std::string cert = made().file("client.pem");
    const std::string no_pair = ": it does not belong to the certificate " + cert +
                                " (...); give the two that were made together";
    const std::pair<const char *, std::string> rows[] = {
        {"absent", kMissing},
        {"directory", kDirectory},
        {"empty", kEmpty},
        {"text", unusable("private key")},
        {"client.pem", unusable("private key")},
        {"damaged_key", unusable("private key")},
        {"locked.key",
         ": it is protected by a pass phrase, which nobody is here to type; store the key without "
         "one, readable by this process's user only"},
        {"server.key", no_pair},
        {"other.key", no_pair},
    };
    for (const auto &[name, problem] : rows) {
        const std::string path = made().file(name);
        EXPECT_EQ(refusal(made().file("ca.pem"), cert, path), "client key " + path + problem);
    }
}

TEST(TlsReason, OfAFileThatMayNotBeRead) {
    const std::string path = made().file("secret"), ca = made().file("ca.pem");
    // The superuser may read everything.
    const uid_t user = geteuid();
    if (user == 0) ASSERT_EQ(seteuid(65'534), 0);
    const std::string reason = refusal(path);
    if (user == 0) ASSERT_EQ(seteuid(user), 0);
    EXPECT_EQ(reason, "trusted certificates " + path +
                          ": this process may not read it; give its user the right to read the "
                          "file and to enter its directories");
}

TEST(TlsReason, ALongPathIsShownByItsEnd) {
    const std::string path =
        "/nonexistent/" + std::string(4000, 'd') + "/" + std::string(80, 'e') + "/ca.pem";
    const std::string reason = refusal(path);
    const std::string shown = "..." + path.substr(path.size() - 107);
    EXPECT_EQ(reason.substr(0, reason.find(':')), "trusted certificates " + shown);
    const std::string twice =
        refusal(made().file("ca.pem"), made().file("client.pem"), "/" + std::string(250, 'x'));
    EXPECT_NE(twice.find(kMissing), std::string::npos) << twice;
}

TEST(TlsReason, APathCannotForgeALine) {
    EXPECT_EQ(refusal("/nonexistent/a\nERROR\x1b[0m"),
              "trusted certificates /nonexistent/a?ERROR?[0m" + kMissing);
}

TEST(TlsReason, ALastingOneFits) {
    RUVConn conn = {};
    conn.tls_opted = 1;
    const std::string path = "/" + std::string(500, 'p');
    const ruv::tls_file key = {"client key", path.c_str(), "private key"};
    ruv::tls_note_mismatch(&conn, key, path.c_str(), "key values mismatch");
    const std::string reason = conn.tls_reason;
    EXPECT_EQ(reason.substr(reason.size() - 8), "together") << reason;
    ruverrno2 = ruverrno3 = ruverrno4 = INT32_MIN;
    EXPECT_LT(text_of(&conn, 6).size(), 512u);
}

// ---- Receivers.

// The reason for which a Receiver with this certificate is refused.
std::string refused_peer(const tls::server_options &server, const char *name = nullptr,
                         const char *lowest = "1.2", const char *cert = nullptr,
                         const char *key = nullptr) {
    const tls::identities &ids = made();
    tls::server_log log;
    fake::receiver r(tls::over_tls(server, &log, fake::serve()));
    conn_ptr conn = make_conn(r.port(), 1);
    EXPECT_EQ(RUVSetTLSOptions(conn.get(), lowest, ids.file("ca.pem").c_str(), name,
                               cert ? ids.file(cert).c_str() : nullptr,
                               key ? ids.file(key).c_str() : nullptr),
              0);
    clear_error();
    EXPECT_EQ(RUVOpen(conn.get()), -1);
    EXPECT_EQ(ruverrno, 6);
    return reason_of(conn.get());
}

std::string time_text(const ASN1_TIME *time) {
    tm when = {};
    ASN1_TIME_to_tm(time, &when);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when);
    return text;
}

TEST(TlsReason, OfARefusedCertificate) {
    const tls::identities &ids = made();
    const tls::identity later = tls::make_identity("server", "IP:127.0.0.1", &ids.authority, 5);
    const std::string names = "; expect one of the names that it carries, or replace it";
    const std::string unknown =
        "; whoever signed it is not among the trusted certificates; add that authority if it is "
        "yours";
    const std::string begin = "the Receiver's certificate: ";
    EXPECT_EQ(refused_peer({&ids.expired}),
              begin + "certificate has expired (server, valid until " +
                  time_text(X509_get0_notAfter(ids.expired.cert)) +
                  "); it has to be renewed, unless the clock here is wrong");
    EXPECT_EQ(refused_peer({&later}), begin + "certificate is not yet valid (server, valid from " +
                                          time_text(X509_get0_notBefore(later.cert)) +
                                          "); compare the clocks of the two hosts");
    EXPECT_EQ(refused_peer({&ids.wrong_name}),
              begin + "IP address mismatch (expected 127.0.0.1, offered other.example, 10.0.0.1)" +
                  names);
    EXPECT_EQ(refused_peer({&ids.server}, "receiver.example"),
              begin +
                  "hostname mismatch (expected receiver.example, offered localhost, 127.0.0.1)" +
                  names);
    EXPECT_EQ(refused_peer({&ids.stranger}),
              begin + "self-signed certificate (server, signed by server)" + unknown);
    const tls::identity foreign = tls::make_identity("somebody else", "", nullptr);
    const tls::identity signed_by = tls::make_identity("server", "IP:127.0.0.1", &foreign);
    EXPECT_EQ(refused_peer({&signed_by}),
              begin + "unable to get local issuer certificate (server, signed by somebody else)" +
                  unknown);
    for (const tls::identity &one : {later, foreign, signed_by}) {
        X509_free(one.cert);
        EVP_PKEY_free(one.key);
    }
}

TEST(TlsReason, OfAnOldReceiverAndOfNone) {
    const std::string older =
        "the Receiver offers only TLS versions below the lowest allowed (...)";
    const tls::identity &self = made().server;
    EXPECT_EQ(without_detail(refused_peer({&self, TLS1_VERSION, TLS1_1_VERSION})), older);
    EXPECT_EQ(without_detail(refused_peer({&self, TLS1_VERSION, TLS1_2_VERSION}, nullptr, "1.3")),
              older);
    fake::receiver plain([](fake::peer &p) {
        p.read(10);
        p.send("220 hello, this is something else");
        p.drain();
    });
    conn_ptr conn = make_conn(plain.port(), 1);
    ASSERT_EQ(RUVSetTLSOptions(conn.get(), "1.2", nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(RUVOpen(conn.get()), -1);
    EXPECT_EQ(without_detail(reason_of(conn.get())), "what listens there does not speak TLS (...)");
}

TEST(TlsReason, OfTheClientCertificate) {
    tls::server_options asking = {&made().server, TLS1_2_VERSION, TLS1_2_VERSION,
                                  &made().authority};
    EXPECT_EQ(without_detail(refused_peer(asking)),
              "the Receiver asks for a client certificate and none is set (...); set one with its "
              "key");
    asking.client_authority = &made().stranger;
    EXPECT_EQ(without_detail(refused_peer(asking, nullptr, "1.2", "client.pem", "client.key")),
              "the Receiver refuses the client certificate; it must be valid and signed by one "
              "that it trusts (...)");
}

// ---- What a hostile peer calls itself.

tls::identity named(const std::vector<std::pair<int, std::string>> &names) {
    tls::identity made_up = tls::make_identity("x", "", &made().authority);
    GENERAL_NAMES *list = sk_GENERAL_NAME_new_null();
    for (const auto &[type, bytes] : names) {
        GENERAL_NAME *one = GENERAL_NAME_new();
        ASN1_STRING *value = type == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
        ASN1_STRING_set(value, bytes.data(), static_cast<int>(bytes.size()));
        GENERAL_NAME_set0_value(one, type, value);
        sk_GENERAL_NAME_push(list, one);
    }
    X509_EXTENSION *old =
        X509_delete_ext(made_up.cert, X509_get_ext_by_NID(made_up.cert, NID_basic_constraints, -1));
    X509_EXTENSION_free(old);
    X509_add1_ext_i2d(made_up.cert, NID_subject_alt_name, list, 0, X509V3_ADD_APPEND);
    GENERAL_NAMES_free(list);
    X509_sign(made_up.cert, made().authority.key, EVP_sha256());
    return made_up;
}

TEST(TlsReason, OfNamesThatAreMeantToHurt) {
    struct row {
        std::vector<std::pair<int, std::string>> names;
        std::string offered;
    };
    const row rows[] = {
        {{{GEN_DNS, "a\nERROR forged\r\n\x1b[31m\x80"}}, "a?ERROR forged???[31m?"},
        {{{GEN_DNS, std::string("a\0b", 3)}}, "a?b"},
        {{{GEN_IPADD, std::string("\1\2\3\4\5", 5)}, {GEN_IPADD, std::string(16, '\0')}}, "?, ::"},
        {{{GEN_IPADD, ""}, {GEN_DNS, ""}}, "?, "},
        {{{GEN_EMAIL, "me@example"}}, "x"},
        {{{GEN_DNS, std::string(3000, 'n')}}, std::string(120, 'n')},
    };
    for (const row &r : rows) {
        const tls::identity peer = named(r.names);
        const std::string reason = refused_peer({&peer}, "wanted");
        const std::string begin =
            "the Receiver's certificate: hostname mismatch (expected wanted, offered " + r.offered;
        EXPECT_EQ(reason.substr(0, begin.size()), begin);
        for (const char c : reason) EXPECT_TRUE(c >= ' ' && c <= '~') << reason;
        X509_free(peer.cert);
        EVP_PKEY_free(peer.key);
    }
    std::vector<std::pair<int, std::string>> many(5000, {GEN_DNS, "n.example"});
    const tls::identity peer = named(many);
    EXPECT_NE(refused_peer({&peer}).find("replace it"), std::string::npos);
    X509_free(peer.cert);
    EVP_PKEY_free(peer.key);
}

// A reason is that of the last failure, not of one before it.
TEST(TlsReason, EachOpenHasItsOwn) {
    tls::server_log log;
    std::vector<fake::receiver::script> scripts;
    scripts.push_back(tls::over_tls({&made().expired}, &log, fake::serve()));
    scripts.push_back(tls::over_tls({&made().wrong_name}, &log, fake::serve()));
    scripts.push_back(tls::over_tls({&made().server}, &log, fake::serve()));
    fake::receiver r(scripts);
    conn_ptr conn = make_conn(r.port(), 1);
    ASSERT_EQ(RUVSetTLSOptions(conn.get(), "1.2", made().file("ca.pem").c_str(), nullptr, nullptr,
                               nullptr),
              0);
    EXPECT_EQ(RUVOpen(conn.get()), -1);
    EXPECT_NE(reason_of(conn.get()).find("expired"), std::string::npos);
    EXPECT_EQ(RUVOpen(conn.get()), -1);
    EXPECT_NE(reason_of(conn.get()).find("IP address mismatch"), std::string::npos);
    EXPECT_EQ(RUVOpen(conn.get()), 0);
}

}  // namespace
