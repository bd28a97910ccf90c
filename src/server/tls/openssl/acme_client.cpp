// The ACME client: libcurl for HTTPS (Debian's, verifying the service's certificate as browsers do),
// nlohmann/json for the service's JSON, OpenSSL for the account key, the JWS signatures (ES256), the
// CSR and the certificate's dates.
#include "server/acme_client.h"

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/server_config.h"
#include "platform/listener.h"
#include "platform/private_files.h"
#include "server/tls/openssl/tls_context.h"

using json = nlohmann::json;

namespace {

// Allocated and never freed, so the mutex, the condition variable and the map outlive static
// destruction. state_mutex guards problem, challenges and worker.
std::mutex& state_mutex = *new std::mutex;
std::condition_variable& wake = *new std::condition_variable;
std::map<std::string, std::string>& challenges = *new std::map<std::string, std::string>;
std::string problem;
// Set to true under state_mutex, so a thread between testing it and going to sleep can't miss the
// wake-up. Atomic as well, because abort_on_stop reads it without the lock.
std::atomic<bool> stopping{false};
std::thread* worker = nullptr;

void set_problem(const std::string& text) {
    std::lock_guard lock(state_mutex);
    problem = text;
}

// Each three bytes become four characters of six bits. A rest of one byte gives two characters, a
// rest of two gives three, and no "=" is added, as JWS requires. The bytes 0xFB 0xFF make v =
// 0xFBFF00, hence the values 62, 63 and 60: "-_8".
std::string base64url(const unsigned char* data, size_t n) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        unsigned v = data[i] << 16;
        if (i + 1 < n) v |= data[i + 1] << 8;
        if (i + 2 < n) v |= data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (i + 1 < n) out += alphabet[(v >> 6) & 63];
        if (i + 2 < n) out += alphabet[v & 63];
    }
    return out;
}
std::string base64url(const std::string& text) {
    return base64url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// fetch appends to body and clears nothing, so a Reply used a second time must be reset first, as
// post does.
struct Reply {
    long status = 0;
    std::string body, location, nonce;
};

// libcurl delivers the body in pieces. Returning less than the full size would make it end the
// transfer with an error.
size_t take_body(char* data, size_t size, size_t count, void* reply) {
    static_cast<Reply*>(reply)->body.append(data, size * count);
    return size * count;
}

// A stop of the server must not wait for a slow service: the transfer ends at once.
int abort_on_stop(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stopping.load() ? 1 : 0; }

// Runs once for each header line, line end included. Names are compared without regard to case,
// since HTTP/2 sends them in lower case. "Replay-Nonce: abc" stores "abc"; a missing or empty
// value leaves the field as it was.
size_t take_header(char* data, size_t size, size_t count, void* reply) {
    std::string line(data, size * count);
    auto value = [&line](const char* name) -> std::string {
        size_t length = std::strlen(name);
        if (line.size() <= length || strncasecmp(line.c_str(), name, length) != 0) return "";
        std::string v = line.substr(length);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.pop_back();
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
    };
    auto* r = static_cast<Reply*>(reply);
    if (std::string v = value("location:"); !v.empty()) r->location = v;
    if (std::string v = value("replay-nonce:"); !v.empty()) r->nonce = v;
    return size * count;
}

// What one order's requests share: the key that signs them, the account's URL in kid once it is
// known, and the nonce for the next signed request. The key is freed by obtain, not here.
struct Client {
    std::string trusted_root;
    EVP_PKEY* key = nullptr;
    std::string kid, nonce, new_nonce_url;
    json directory;

    // Sends a GET, a POST when there is a body, or a HEAD when method is given, whatever its text.
    // True means only that an answer arrived; its status is for the caller to judge.
    bool fetch(const std::string& url, const std::string* post, Reply* reply, const char* method = nullptr) {
        CURL* curl = curl_easy_init();
        if (!curl) return false;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Most of the URLs come out of the service's answers, so the scheme is fixed here rather
        // than at each caller.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        // Keeps libcurl from using signals for its time-outs, which does not go with a program of
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Progress has to be switched on for abort_on_stop to be called at all.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_on_stop);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Ambrelle/1.05");
        if (!trusted_root.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, trusted_root.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, reply);
        curl_slist* headers = nullptr;
        if (post) {
            headers = curl_slist_append(headers, "Content-Type: application/jose+json");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            // libcurl keeps this pointer without copying the text, so the string must live until
            // curl_easy_perform returns.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
        }
        if (method) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        CURLcode result = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply->status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        // Taken before the result is checked and whatever the status, because a refusal brings a
        // new nonce too, and the retry in post depends on it.
        if (!reply->nonce.empty()) nonce = reply->nonce;
        if (result != CURLE_OK) {
            set_problem(std::string("The certificate service could not be reached: ") + curl_easy_strerror(result));
            return false;
        }
        return true;
    }

    json jwk() const {
        BIGNUM *x = nullptr, *y = nullptr;
        EVP_PKEY_get_bn_param(key, "qx", &x);
        EVP_PKEY_get_bn_param(key, "qy", &y);
        // A P-256 coordinate is written as exactly 32 bytes. One that begins with zero bytes must
        // keep them, or the service would compute another thumbprint for the same key.
        unsigned char xb[32], yb[32];
        BN_bn2binpad(x, xb, 32);
        BN_bn2binpad(y, yb, 32);
        BN_free(x);
        BN_free(y);
        // Members in lexical order: the thumbprint is taken over exactly this text.
        return json{{"crv", "P-256"}, {"kty", "EC"}, {"x", base64url(xb, 32)}, {"y", base64url(yb, 32)}};
    }

    // The SHA-256 of the public key's JSON text (RFC 7638). dump() writes no spaces, which the
    // digest relies on. obtain joins the result to a challenge's token.
    std::string thumbprint() const {
        std::string text = jwk().dump();
        unsigned char digest[32];
        EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_sha256(), nullptr);
        return base64url(digest, 32);
    }

    // Returns the ES256 signature as base64url, or an empty string when signing fails: der then
    // stays empty and can't be decoded below.
    std::string sign(const std::string& input) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        size_t length = 0;
        std::string der;
        if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
            // The call without a buffer gave only an upper bound. A DER signature varies in
            // length, up to 72 bytes for P-256, so the text is cut to the real size after signing.
            der.resize(length);
            EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                           reinterpret_cast<const unsigned char*>(input.data()), input.size());
            der.resize(length);
        }
        EVP_MD_CTX_free(context);
        // JWS wants r and s of 32 bytes each, not the DER sequence.
        const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
        ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size()));
        if (!signature) return "";
        // r fills bytes 0 to 31 and s bytes 32 to 63, each padded with zeros on the left.
        unsigned char raw[64];
        BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw + 32, 32);
        ECDSA_SIG_free(signature);
        return base64url(raw, 64);
    }

    // A signed POST (payload null: POST-as-GET), with one retry on a stale nonce.
    bool post(const std::string& url, const json* payload, Reply* reply) {
        // The second round runs only after a badNonce refusal and uses the nonce that came with
        // it. Any other answer returns true, refusals included. A second badNonce returns false
        // with the refusal left in reply.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (nonce.empty()) {
                Reply head;
                if (!fetch(new_nonce_url, nullptr, &head, "HEAD") || nonce.empty()) return false;
            }
            json header{{"alg", "ES256"}, {"nonce", nonce}, {"url", url}};
            // The request that opens the account carries the public key itself, since there is no
            // account URL yet. Later ones name the account by kid; ACME accepts one or the other,
            // not both.
            if (kid.empty()) header["jwk"] = jwk();
            else header["kid"] = kid;
            // A nonce is good for one request. Clearing it before sending means that only an
            // answer can supply the next one.
            nonce.clear();
            std::string protected_text = base64url(header.dump());
            // A null payload gives an empty text, which asks to read something. An empty JSON
            // object is different: it encodes as "e30" and tells the service that a challenge is
            // ready.
            std::string payload_text = payload ? base64url(payload->dump()) : "";
            json body{{"protected", protected_text},
                      {"payload", payload_text},
                      {"signature", sign(protected_text + "." + payload_text)}};
            std::string text = body.dump();
            *reply = Reply{};
            if (!fetch(url, &text, reply)) return false;
            if (reply->status == 400 && reply->body.find("badNonce") != std::string::npos) continue;
            return true;
        }
        return false;
    }
};

// Parses without exceptions: text that is not JSON becomes an empty object, on which value()
// returns its default.
json parse(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    return value.is_discarded() ? json::object() : value;
}

// An order refused with status 403 and no detail reads "The certificate service refused the order
// (status 403)". With a detail, that text follows a colon instead of the status.
std::string refusal(const char* step, const Reply& reply) {
    json error = parse(reply.body);
    std::string detail = error.value("detail", std::string());
    return std::string("The certificate service refused the ") + step +
           (detail.empty() ? " (status " + std::to_string(reply.status) + ")" : ": " + detail);
}

// Empty when the settings have no folder; callers then work without the file.
std::string folder_file(const char* name) {
    std::string path = registry_folder();
    return path.empty() ? "" : path + name;
}

// The service knows the account by this key, so keeping it across restarts keeps the account. A
// file that can't be read is replaced by a new key, and so by a new account. The caller frees the
// result.
EVP_PKEY* load_or_make_account_key() {
    std::string path = folder_file("acme-account.pem");
    if (FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r")) {
        EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        if (key) return key;
    }
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key || path.empty()) return key;
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    // These bytes belong to the BIO, so the file is written before BIO_free.
    char* bytes = nullptr;
    long length = BIO_get_mem_data(out, &bytes);
    int error = 0;
    std::remove(path.c_str());
    create_private_file(path.c_str(), bytes, static_cast<size_t>(length), &error);
    BIO_free(out);
    return key;
}

// A new key and the CSR for the identifier; the key as PEM in `key_pem`, the CSR as base64url DER.
std::string make_csr(const std::string& identifier, bool is_address, std::string* key_pem) {
    // Each order gets a fresh key for the certificate, separate from the account key that signs
    // the requests.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509_REQ* request = X509_REQ_new();
    std::string result;
    if (key && request) {
        X509_REQ_set_pubkey(request, key);
        STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
        std::string names = (is_address ? "IP:" : "DNS:") + identifier;
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, names.c_str());
        // The list owns san from here, and pop_free releases both. The request holds its own
        // encoded copy by then.
        sk_X509_EXTENSION_push(extensions, san);
        X509_REQ_add_extensions(request, extensions);
        sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
        // Without a signature the result stays empty and key_pem is left as it was.
        if (X509_REQ_sign(request, key, EVP_sha256()) > 0) {
            unsigned char* der = nullptr;
            int length = i2d_X509_REQ(request, &der);
            if (length > 0) result = base64url(der, static_cast<size_t>(length));
            OPENSSL_free(der);
            BIO* out = BIO_new(BIO_s_mem());
            PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
            char* bytes = nullptr;
            long n = BIO_get_mem_data(out, &bytes);
            key_pem->assign(bytes, static_cast<size_t>(n));
            BIO_free(out);
        }
    }
    X509_REQ_free(request);
    EVP_PKEY_free(key);
    return result;
}

// Polls an order or authorization until its status leaves `pending`/`processing`.
bool poll_until_settled(Client& client, const std::string& url, json* object) {
    // At most 60 rounds with half a second between them, so about 30 seconds plus the time of the
    // requests. True means settled, not successful: "invalid" ends the loop as well, and the
    // caller must read the status in object.
    for (int i = 0; i < 60; ++i) {
        Reply reply;
        if (!client.post(url, nullptr, &reply)) return false;
        *object = parse(reply.body);
        std::string status = object->value("status", std::string());
        if (status != "pending" && status != "processing") return true;
        // Locked for the wait alone. The post above may call set_problem, which takes the same
        // mutex.
        std::unique_lock lock(state_mutex);
        if (wake.wait_for(lock, std::chrono::milliseconds(500), [] { return stopping.load(); })) return false;
    }
    return false;
}

// The thread works on its own copy, so a later change of the configuration doesn't reach an order
// under way.
struct Settings {
    std::string directory, identifier, trusted_root;
    bool tls_alpn = false;
};

// The TLS-ALPN-01 certificate (RFC 8737): self-signed for the identifier, with the digest of the key
// authorisation in the critical acmeIdentifier extension; PEM, key first.
std::string alpn_challenge_certificate(const std::string& identifier, bool is_address, const std::string& key_authorization) {
    unsigned char digest[32];
    EVP_Digest(key_authorization.data(), key_authorization.size(), digest, nullptr, EVP_sha256(), nullptr);
    // Tag 0x04, length 0x20 (32) and the 32 bytes of the digest make up the 34.
    unsigned char value[34] = {0x04, 0x20};  // the extension's value is itself a DER OCTET STRING
    std::memcpy(value + 2, digest, 32);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    std::string pem;
    if (key && certificate) {
        // Versions count from 0: 2 stands for X.509 version 3, which extensions need.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Starting an hour back leaves room for a validator whose clock runs behind.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        std::string names = (is_address ? "IP:" : "DNS:") + identifier;
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, names.c_str());
        X509_add_ext(certificate, san, -1);
        // X509_add_ext stores a copy, so the extension is still ours to free.
        X509_EXTENSION_free(san);
        ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(data, value, sizeof value);
        // The last argument says that the text is the numeric form, so OpenSSL needs no name for
        // it. The 1 in the next call marks the extension critical.
        ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.5.5.7.1.31", 1);
        X509_EXTENSION* acme = X509_EXTENSION_create_by_OBJ(nullptr, oid, 1, data);
        X509_add_ext(certificate, acme, -1);
        X509_EXTENSION_free(acme);
        ASN1_OBJECT_free(oid);
        ASN1_OCTET_STRING_free(data);
        if (X509_sign(certificate, key, EVP_sha256()) > 0) {
            BIO* out = BIO_new(BIO_s_mem());
            // tls_set_alpn_challenge reads the key and then the certificate from one stream. In
            // the other order, the search for the key would run past the certificate.
            PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
            PEM_write_bio_X509(out, certificate);
            char* bytes = nullptr;
            long n = BIO_get_mem_data(out, &bytes);
            pem.assign(bytes, static_cast<size_t>(n));
            BIO_free(out);
        }
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return pem;
}

// One whole order; true with the certificate and its key as PEM (key first) in `pem`.
bool obtain(const Settings& settings, std::string* pem) {
    Client client;
    client.trusted_root = settings.trusted_root;
    Reply reply;
    if (!client.fetch(settings.directory, nullptr, &reply)) return false;
    client.directory = parse(reply.body);
    client.new_nonce_url = client.directory.value("newNonce", std::string());
    std::string new_account = client.directory.value("newAccount", std::string());
    std::string new_order = client.directory.value("newOrder", std::string());
    if (client.new_nonce_url.empty() || new_account.empty() || new_order.empty()) {
        set_problem("The certificate service's directory could not be read: " + settings.directory);
        return false;
    }
    client.key = load_or_make_account_key();
    if (!client.key) return false;
    json account{{"termsOfServiceAgreed", true}};
    // 201 means a new account and 200 that this key already had one; both name the account's URL
    // in the Location header.
    bool ok = client.post(new_account, &account, &reply) && (reply.status == 200 || reply.status == 201);
    if (!ok) {
        if (reply.status) set_problem(refusal("account", reply));
        EVP_PKEY_free(client.key);
        return false;
    }
    client.kid = reply.location;
    bool is_address = is_numeric_address(settings.identifier.c_str());
    json order{{"identifiers", json::array({{{"type", is_address ? "ip" : "dns"}, {"value", settings.identifier}}})}};
    if (!client.post(new_order, &order, &reply) || reply.status != 201) {
        if (reply.status) set_problem(refusal("order", reply));
        EVP_PKEY_free(client.key);
        return false;
    }
    // Saved now, because the next post overwrites reply. The order is polled at this URL after the
    // certificate request.
    std::string order_url = reply.location;
    json order_object = parse(reply.body);
    std::string thumbprint = client.thumbprint();
    for (const auto& authorization_url : order_object.value("authorizations", json::array())) {
        json authorization;
        if (!client.post(authorization_url.get<std::string>(), nullptr, &reply)) break;
        authorization = parse(reply.body);
        // The service may still accept an earlier check of the same identifier, which then needs
        // no challenge.
        if (authorization.value("status", std::string()) == "valid") continue;
        const char* wanted = settings.tls_alpn ? "tls-alpn-01" : "http-01";
        // value() returns a copy that the loop keeps alive, so the poll below can overwrite
        // authorization while this list is being walked.
        for (const auto& challenge : authorization.value("challenges", json::array())) {
            if (challenge.value("type", std::string()) != wanted) continue;
            std::string token = challenge.value("token", std::string());
            std::string key_authorization = token + "." + thumbprint;
            // The answer must be in place before the post below, since the service may check as
            // soon as it gets that. TLS-ALPN-01 hands a certificate to the handshake; HTTP-01
            // stores the text for acme_challenge_answer.
            if (settings.tls_alpn) {
                tls_set_alpn_challenge(alpn_challenge_certificate(settings.identifier, is_address, key_authorization));
            } else {
                std::lock_guard lock(state_mutex);
                challenges[token] = key_authorization;
            }
            json empty = json::object();
            client.post(challenge.value("url", std::string()), &empty, &reply);
            // Leaves the final state in authorization, and the test after the loop decides by that
            // alone.
            poll_until_settled(client, authorization_url.get<std::string>(), &authorization);
            // The answer is withdrawn however the check ended. The mutex is taken only after the
            // poll, which locks it too.
            tls_set_alpn_challenge("");
            std::lock_guard lock(state_mutex);
            challenges.erase(token);
            break;
        }
        // Also reached when the service offered no challenge of the wanted type: the status is
        // then still unsettled, and the order ends here.
        if (authorization.value("status", std::string()) != "valid") {
            std::string detail;
            for (const auto& challenge : authorization.value("challenges", json::array()))
                if (challenge.contains("error")) detail = challenge["error"].value("detail", std::string());
            set_problem("The certificate service could not check " + settings.identifier +
                        (detail.empty() ? "" : ": " + detail));
            EVP_PKEY_free(client.key);
            return false;
        }
    }
    std::string key_pem;
    // make_csr fills key_pem as well, which is needed again when pem is put together at the end.
    json finalize{{"csr", make_csr(settings.identifier, is_address, &key_pem)}};
    if (!client.post(order_object.value("finalize", std::string()), &finalize, &reply) || reply.status >= 300) {
        if (reply.status) set_problem(refusal("certificate request", reply));
        EVP_PKEY_free(client.key);
        return false;
    }
    // The service may still be issuing when it answers the request, so the order is polled first.
    // The certificate's URL is read only once the status is "valid".
    ok = poll_until_settled(client, order_url, &order_object) && order_object.value("status", std::string()) == "valid" &&
         client.post(order_object.value("certificate", std::string()), nullptr, &reply) && reply.status == 200;
    EVP_PKEY_free(client.key);
    if (!ok) {
        set_problem("The certificate service issued no certificate for " + settings.identifier);
        return false;
    }
    *pem = key_pem + reply.body;
    return true;
}

// When the certificate in `pem` is due for renewal: two thirds into its lifetime; 0 when it cannot
// be read or is for another name than `identifier` (the setting changed since it was issued).
time_t renewal_time(const std::string& pem, const std::string& identifier) {
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // Skips the key at the front and reads the first certificate, the server's own. The chain
    // behind it is not considered.
    X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    // A failed read leaves its error in this thread's OpenSSL queue, where a later call's error
    // report would pick it up.
    ERR_clear_error();
    if (!certificate) return 0;
    bool covers = is_numeric_address(identifier.c_str())
                      ? X509_check_ip_asc(certificate, identifier.c_str(), 0) == 1
                      : X509_check_host(certificate, identifier.c_str(), identifier.size(), 0, nullptr) == 1;
    if (!covers) {
        X509_free(certificate);
        return 0;
    }
    struct tm start{}, end{};
    ASN1_TIME_to_tm(X509_get0_notBefore(certificate), &start);
    ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &end);
    X509_free(certificate);
    // Certificate times are UTC, hence timegm; mktime would shift them by the local offset.
    time_t from = timegm(&start), to = timegm(&end);
    // A lifetime of 90 days gives day 60, which leaves 30 days for further tries.
    return from + (to - from) * 2 / 3;
}

// Each round judges by the certificate on disk: it sleeps while that is not due, otherwise it
// orders a new one. No file, an unreadable one or another identifier counts as due at once.
void run(Settings settings) {
    for (;;) {
        std::string pem = acme_kept_certificate();
        time_t due = pem.empty() ? 0 : renewal_time(pem, settings.identifier);
        if (due > std::time(nullptr)) {
            std::unique_lock lock(state_mutex);
            // Looked at again at least hourly: a machine that slept past the time renews on waking.
            auto wait = std::chrono::seconds(std::min<time_t>(due - std::time(nullptr), 3600));
            // The condition is tested before sleeping too, so a stop signalled just earlier ends
            // the thread without a wait. With 600 seconds left it waits 600, with 60 days left
            // 3600.
            if (wake.wait_for(lock, wait, [] { return stopping.load(); })) return;
            continue;
        }
        std::string issued;
        // Installing fails when the PEM can't be used or the user's own certificate files are
        // loaded. Nothing is written then, and the thread waits as after a refusal.
        if (obtain(settings, &issued) && tls_install_issued(issued)) {
            set_problem("");
            std::string path = folder_file("acme-certificate.pem");
            if (!path.empty()) {
                std::remove(path.c_str());
                int error = 0;
                create_private_file(path.c_str(), issued.data(), issued.size(), &error);
            }
            continue;
        }
        // Refused or unreachable: the certificate in use stays, and the order is tried again later.
        std::unique_lock lock(state_mutex);
        // The reason stays in problem during the wait, until an order succeeds or the client is
        // started again.
        if (wake.wait_for(lock, std::chrono::minutes(10), [] { return stopping.load(); })) return;
    }
}

}  // namespace

void start_acme_client(const ServerConfig& config) {
    // Comes before the test of the settings, so a start with the service switched off still ends
    // the earlier thread. It also keeps two threads from sharing the state.
    stop_acme_client();
    if (!config.AcmeDirectory[0] || !config.AcmeIdentifier[0] || config.CertificateFile[0]) return;
    static std::once_flag curl_ready;
    // libcurl's global setup has to be done before the new thread makes its first transfer, and
    // once is enough for the process.
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::lock_guard lock(state_mutex);
    // Cleared only after the earlier thread has been joined; sooner, that thread could miss the
    // stop and go on.
    stopping = false;
    problem.clear();
    worker = new std::thread(run, Settings{config.AcmeDirectory, config.AcmeIdentifier, config.AcmeTrustedRoot,
                                           config.AcmeTlsAlpn != 0});
}

// Can be called with no thread running: it then finds null and has nothing to join. A transfer
// under way ends through abort_on_stop, so the join need not sit out its 30 seconds.
void stop_acme_client() {
    std::thread* ending;
    {
        std::lock_guard lock(state_mutex);
        ending = worker;
        worker = nullptr;
        stopping = true;
    }
    wake.notify_all();
    if (ending) {
        // Joined without the lock, because the thread needs the mutex to come out of its wait;
        // holding it here would block both for good.
        ending->join();
        delete ending;
    }
}

// Succeeds only while obtain has the challenge with this token open. Otherwise the output is left
// alone.
bool acme_challenge_answer(const char* token, std::string* key_authorization) {
    std::lock_guard lock(state_mutex);
    auto it = challenges.find(token);
    if (it == challenges.end()) return false;
    *key_authorization = it->second;
    return true;
}

std::string acme_problem() {
    // The text is copied under the lock, as the client's thread may replace it at any moment.
    std::lock_guard lock(state_mutex);
    return problem;
}

// Reads the file afresh at each call, for the renewal loop and for build_context when it picks a
// certificate. No folder, no file and an empty file all give an empty string.
std::string acme_kept_certificate() {
    std::string path = folder_file("acme-certificate.pem");
    std::string pem;
    if (path.empty() || !read_whole(path, &pem)) return "";
    return pem;
}
