// The certificate and the settings every secure connection starts from: TLS 1.2 and 1.3 only, forward
// secret AEAD suites only, HTTP/1.1 by ALPN. The certificate is the user's files, or the one kept
// with the settings, or a new self-signed one for this computer's addresses.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/server_config.h"
#include "platform/file_io.h"
#include "platform/network_addresses.h"
#include "platform/private_files.h"
#include "platform/registry_store.h"
#include "platform/threads.h"
#include "server/acme_client.h"
#include "server/tls/openssl/tls_context.h"
#include "server/tls_session.h"

std::string registry_folder() {
    std::string path = registry_file_path() ? registry_file_path() : "";
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool read_whole(const std::string& path, std::string* text) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[8192];
    size_t got;
    text->clear();
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text->size() < (1u << 20)) text->append(buffer, got);
    std::fclose(file);
    return !text->empty();
}

namespace {

// The user's files as they were loaded: a renewal that puts new ones in place within the same second
// and at the same size is still seen, by their bytes.
struct LoadedFiles {
    std::string certificate, key;
    std::string certificate_bytes, key_bytes;
};

std::mutex& context_mutex = *new std::mutex;
SSL_CTX* current_context = nullptr;
LoadedFiles loaded;
long long last_look_ms = 0;
int64_t expiry = 0;
bool issued = false;  // the context's certificate is the user's or the ACME service's

void say(char* why, size_t capacity, const char* text, const std::string& detail = "") {
    if (!why || capacity == 0) return;
    unsigned long error = ERR_peek_last_error();
    char reason[160] = "";
    if (error) ERR_error_string_n(error, reason, sizeof reason);
    ERR_clear_error();
    std::snprintf(why, capacity, "%s%s%s%s%s", text, detail.empty() ? "" : " ", detail.c_str(),
                  reason[0] ? ": " : "", reason);
}

// The TLS-ALPN-01 answer while the certificate service checks this server (RFC 8737).
std::mutex& challenge_mutex = *new std::mutex;
X509* challenge_certificate = nullptr;
EVP_PKEY* challenge_key = nullptr;

constexpr unsigned char acme_protocol[] = "acme-tls/1";

// Whether a list of protocols in the ALPN wire form offers "acme-tls/1"; where, in `at`.
bool offers_acme(const unsigned char* list, size_t length, const unsigned char** at) {
    for (size_t i = 0; i < length;) {
        size_t name_length = list[i];
        if (i + 1 + name_length > length) return false;
        if (name_length == sizeof acme_protocol - 1 && std::memcmp(list + i + 1, acme_protocol, name_length) == 0) {
            *at = list + i;
            return true;
        }
        i += 1 + name_length;
    }
    return false;
}

bool challenge_active() {
    std::lock_guard lock(challenge_mutex);
    return challenge_certificate != nullptr;
}

// Before the certificate is chosen: a validator that asks for acme-tls/1 gets the challenge's.
int on_client_hello(SSL* ssl, int*, void*) {
    const unsigned char* extension = nullptr;
    size_t length = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &extension, &length) != 1 ||
        length < 2)
        return SSL_CLIENT_HELLO_SUCCESS;
    const unsigned char* at = nullptr;
    if (!offers_acme(extension + 2, length - 2, &at)) return SSL_CLIENT_HELLO_SUCCESS;
    std::lock_guard lock(challenge_mutex);
    if (challenge_certificate) {
        SSL_use_certificate(ssl, challenge_certificate);
        SSL_use_PrivateKey(ssl, challenge_key);
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

int select_http(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                unsigned in_length, void*) {
    const unsigned char* acme = nullptr;
    if (offers_acme(in, in_length, &acme) && challenge_active()) {
        *out = acme + 1;
        *out_length = acme[0];
        return SSL_TLSEXT_ERR_OK;
    }
    static const unsigned char ours[] = "\x08http/1.1\x08http/1.0";
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, out_length, ours, sizeof ours - 1, in, in_length) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

SSL_CTX* new_context() {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    // TLS 1.2 gets the forward-secret AEAD suites alone; TLS 1.3 has nothing weaker to offer.
    SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL");
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION
#ifdef SSL_OP_ENABLE_KTLS
                                     | SSL_OP_ENABLE_KTLS
#endif
    );
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_RELEASE_BUFFERS);
    static const unsigned char session_context[] = "ambrelle";
    SSL_CTX_set_session_id_context(context, session_context, sizeof session_context - 1);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(context, 20000);
    SSL_CTX_set_alpn_select_cb(context, select_http, nullptr);
    SSL_CTX_set_client_hello_cb(context, on_client_hello, nullptr);
    return context;
}

int64_t expiry_of(SSL_CTX* context) {
    X509* certificate = SSL_CTX_get0_certificate(context);
    if (!certificate) return 0;
    struct tm when{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &when) != 1) return 0;
    // Days from 1970 by the civil calendar; the time is UTC.
    int y = when.tm_year + 1900, m = when.tm_mon + 1, d = when.tm_mday;
    y -= m <= 2;
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + when.tm_hour * 3600 + when.tm_min * 60 + when.tm_sec;
}

bool certificate_is_current(SSL_CTX* context) {
    X509* certificate = SSL_CTX_get0_certificate(context);
    return certificate && X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}


// A self-signed certificate for localhost and this computer's addresses, valid for a year, with a
// new P-256 key; its PEM (key first) in `pem`.
bool make_self_signed(std::string* pem) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    bool ok = key && certificate;
    if (ok) {
        X509_set_version(certificate, 2);
        unsigned char serial[16];
        RAND_bytes(serial, sizeof serial);
        serial[0] &= 0x7f;
        BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
        BN_free(number);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 365L * 24 * 3600);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Ambrelle"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509_set_pubkey(certificate, key);
        std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
        for (const std::string& address : lan_addresses()) names += ",IP:" + address;
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
        const char* extensions[][2] = {{"subjectAltName", names.c_str()},
                                       {"basicConstraints", "critical,CA:FALSE"},
                                       {"keyUsage", "critical,digitalSignature"},
                                       {"extendedKeyUsage", "serverAuth"}};
        for (const auto& [extension_name, value] : extensions) {
            X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &v3, extension_name, value);
            ok = ok && extension && X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
        ok = ok && X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    BIO* out = BIO_new(BIO_s_mem());
    ok = ok && out && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) &&
         PEM_write_bio_X509(out, certificate);
    if (ok) {
        char* bytes = nullptr;
        long length = BIO_get_mem_data(out, &bytes);
        pem->assign(bytes, static_cast<size_t>(length));
    }
    BIO_free(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok;
}

// Loads a PEM of key and certificate chain (in any order) into the context.
bool use_pem(SSL_CTX* context, const std::string& pem) {
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    bool ok = key && SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);
    bool first = true;
    while (ok) {
        X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        if (!certificate) break;
        ok = first ? SSL_CTX_use_certificate(context, certificate) == 1
                   : SSL_CTX_add0_chain_cert(context, certificate) == 1;
        if (first || !ok) X509_free(certificate);
        first = false;
    }
    ERR_clear_error();
    BIO_free(in);
    return ok && !first && SSL_CTX_check_private_key(context) == 1;
}


// The certificate the program keeps itself: loaded when it is there and still valid, else made anew
// and kept (mode 0600) for the next start.
bool use_own_certificate(SSL_CTX* context, char* why, size_t capacity) {
    std::string folder = registry_folder();
    std::string path = folder + "certificate.pem";
    std::string pem;
    if (!folder.empty() && read_whole(path, &pem) && use_pem(context, pem) && certificate_is_current(context)) return true;
    if (!make_self_signed(&pem) || !use_pem(context, pem)) {
        say(why, capacity, "A certificate for this computer could not be made");
        return false;
    }
    if (!folder.empty()) {
        std::remove(path.c_str());
        int error = 0;
        // Not kept: the next start makes another, and browsers ask once more. HTTPS works meanwhile.
        create_private_file(path.c_str(), pem.data(), pem.size(), &error);
    }
    return true;
}

// A new context for the settings, or null with the reason.
SSL_CTX* build_context(const ServerConfig& config, LoadedFiles* files, char* why, size_t capacity) {
    SSL_CTX* context = new_context();
    if (!context) {
        say(why, capacity, "TLS could not be set up");
        return nullptr;
    }
    files->certificate = config.CertificateFile;
    files->key = config.CertificateKeyFile[0] ? config.CertificateKeyFile : config.CertificateFile;
    if (!files->certificate.empty()) {
        read_whole(files->certificate, &files->certificate_bytes);
        read_whole(files->key, &files->key_bytes);
        if (SSL_CTX_use_certificate_chain_file(context, files->certificate.c_str()) != 1) {
            say(why, capacity, "The certificate file could not be read:", files->certificate);
        } else if (SSL_CTX_use_PrivateKey_file(context, files->key.c_str(), SSL_FILETYPE_PEM) != 1 ||
                   SSL_CTX_check_private_key(context) != 1) {
            say(why, capacity, "The key of the certificate could not be read:", files->key);
        } else {
            return context;
        }
        SSL_CTX_free(context);
        return nullptr;
    }
    // A certificate from the ACME service, while it holds, before the one the program makes itself.
    std::string issued = acme_kept_certificate();
    if (!issued.empty() && use_pem(context, issued) && certificate_is_current(context)) return context;
    if (!issued.empty()) {
        SSL_CTX_free(context);
        context = new_context();
        if (!context) return nullptr;
    }
    if (!use_own_certificate(context, why, capacity)) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// With the mutex held: makes `context` the one new sessions get.
void install(SSL_CTX* context, const LoadedFiles& files) {
    if (current_context) SSL_CTX_free(current_context);
    current_context = context;
    loaded = files;
    expiry = expiry_of(context);
    X509* certificate = SSL_CTX_get0_certificate(context);
    issued = certificate && X509_check_issued(certificate, certificate) != X509_V_OK;
}

// With the mutex held: the user's files changed since they were loaded (a renewal put new ones in
// place). A half-written pair fails to load and the old certificate stays until the next look.
void reload_if_changed() {
    if (loaded.certificate.empty()) return;
    std::string certificate, key;
    read_whole(loaded.certificate, &certificate);
    read_whole(loaded.key, &key);
    if (certificate == loaded.certificate_bytes && key == loaded.key_bytes) return;
    std::shared_ptr<const ServerConfig> config = current_config();
    LoadedFiles files;
    char why[300];
    if (SSL_CTX* context = build_context(*config, &files, why, sizeof why)) install(context, files);
}

}  // namespace

bool tls_available() { return true; }

bool tls_prepare(const ServerConfig& config, char* why, size_t capacity) {
    LoadedFiles files;
    SSL_CTX* context = build_context(config, &files, why, capacity);
    if (!context) return false;
    std::lock_guard lock(context_mutex);
    install(context, files);
    last_look_ms = monotonic_ms();
    return true;
}

void tls_release() {
    std::lock_guard lock(context_mutex);
    if (current_context) SSL_CTX_free(current_context);
    current_context = nullptr;
    loaded = LoadedFiles{};
    expiry = 0;
}

bool tls_certificate_is_issued() {
    std::lock_guard lock(context_mutex);
    return current_context && issued;
}

int64_t tls_certificate_expiry() {
    std::lock_guard lock(context_mutex);
    return expiry;
}

void tls_set_alpn_challenge(const std::string& pem) {
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    if (!pem.empty()) {
        BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
        certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        ERR_clear_error();
    }
    std::lock_guard lock(challenge_mutex);
    X509_free(challenge_certificate);
    EVP_PKEY_free(challenge_key);
    challenge_certificate = certificate && key ? certificate : nullptr;
    challenge_key = certificate && key ? key : nullptr;
    if (!challenge_certificate) {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
}

bool tls_install_issued(const std::string& pem) {
    SSL_CTX* context = new_context();
    if (!context) return false;
    if (!use_pem(context, pem)) {
        SSL_CTX_free(context);
        return false;
    }
    std::lock_guard lock(context_mutex);
    if (!loaded.certificate.empty()) {
        SSL_CTX_free(context);
        return false;
    }
    install(context, LoadedFiles{});
    return true;
}

SSL_CTX* tls_context_for_new_session() {
    std::lock_guard lock(context_mutex);
    long long now = monotonic_ms();
    if (current_context && now - last_look_ms >= 1000) {
        last_look_ms = now;
        reload_if_changed();
    }
    if (current_context) SSL_CTX_up_ref(current_context);
    return current_context;
}
