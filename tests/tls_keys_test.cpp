// Keys: made once in a private directory and the same on every load, refused when the
// directory or the file could be read or changed by someone else, and the fingerprint in
// the form people compare.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "keys.h"
#include "pins.h"
#include "test_support.h"

namespace {

using lbtest::get_file;
using lbtest::perm;
using lbtest::put_file;

// A key made apart from this code, with the fingerprint the TLS library's own tools give it.
constexpr char known_pem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIMtZnCChGyg8PZafvgJBVc7jbb5J2QStTbcX2i0Dgy0H\n"
    "-----END PRIVATE KEY-----\n";
constexpr char known_fingerprint[] = "SHA256:0vo0aUmBy0K3fqlOgVlNuf7iTliCk7/+WGBmLHzH8+Q";

class Keys : public lbtest::InTempDir<> {
protected:
    Keys() : InTempDir("tlskeys", 022) {}
    std::string key() const { return dir_ + "/id/key.pem"; }
};

TEST_F(Keys, MadeOnFirstUsePrivateAndTheSameOnReload) {
    std::string why;
    const std::string dir = dir_ + "/config/catchr";  // its parent is missing too
    const auto made = tls::load_or_make(dir, why);
    ASSERT_TRUE(made) << why;
    EXPECT_EQ(perm(dir), 0700u);
    EXPECT_EQ(perm(dir + "/key.pem"), 0600u);
    EXPECT_EQ(get_file(dir + "/key.pem").rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_TRUE(tls::is_fingerprint(made->fingerprint())) << made->fingerprint();

    const auto again = tls::load_or_make(dir, why);
    ASSERT_TRUE(again) << why;
    EXPECT_EQ(again->fingerprint(), made->fingerprint());
}

TEST_F(Keys, FingerprintIsTheDigestOfThePublicKey) {
    std::string why;
    ASSERT_EQ(mkdir("id", 0700), 0);
    put_file(key(), known_pem);
    ASSERT_EQ(chmod(key().c_str(), 0600), 0);
    const auto id = tls::load_or_make(dir_ + "/id", why);
    ASSERT_TRUE(id) << why;
    EXPECT_EQ(id->fingerprint(), known_fingerprint);
    EXPECT_EQ(tls::fingerprint(id->key()), known_fingerprint);
}

TEST_F(Keys, TwoNewKeysDiffer) {
    std::string why;
    const auto a = tls::Identity::generate(why);
    const auto b = tls::Identity::generate(why);
    ASSERT_TRUE(a && b) << why;
    EXPECT_NE(a->fingerprint(), b->fingerprint());
}

std::string ec_key_pem() {
    EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const std::string pem(data, static_cast<std::size_t>(BIO_get_mem_data(bio, &data)));
    BIO_free(bio);
    EVP_PKEY_free(k);
    return pem;
}

// Each case spoils a good key directory; the key must be refused for the reason given, and
// the file left as it was.
TEST_F(Keys, UnsafeOrForeignKeysAreRefusedWithTheReason) {
    const std::string id = dir_ + "/id";
    const struct {
        const char* what;
        std::function<void()> spoil;
        std::string why;
    } cases[] = {
        {"key readable by others", [&] { chmod(key().c_str(), 0644); },
         key() + " can be read by other users (mode 0644): chmod go-rwx " + key()},
        {"key a link", [&] { rename(key().c_str(), (id + "/real").c_str()); symlink("real", key().c_str()); },
         key() + " is a symbolic link: keys and pins are kept only in files of their own"},
        {"directory writable by its group", [&] { chmod(id.c_str(), 0770); },
         id + " can be changed by other users (mode 0770): chmod go-w " + id},
        {"directory a link", [&] { rename(id.c_str(), (dir_ + "/real").c_str()); symlink("real", id.c_str()); },
         id + " is a symbolic link: keys and pins are kept only in files of their own"},
        {"key of another user", [&] { ASSERT_EQ(chown(key().c_str(), 4321, 4321), 0); },
         key() + " belongs to user 4321, not to this user (" + std::to_string(geteuid()) + ")"},
        {"not a key", [&] { put_file(key(), "hello\n"); }, key() + " holds no key that can be read: an Ed25519 key in PKCS#8 PEM, unencrypted, is wanted"},
        {"not Ed25519", [&] { put_file(key(), ec_key_pem()); }, key() + " holds a key that is not Ed25519"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(id);
        std::filesystem::remove_all(dir_ + "/real");
        std::string why;
        ASSERT_TRUE(tls::load_or_make(id, why)) << why;
        if (geteuid() != 0 && std::string(c.what) == "key of another user") continue;  // root alone may give it away
        c.spoil();
        const std::string before = get_file(key());
        EXPECT_FALSE(tls::load_or_make(id, why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(get_file(key()), before);
    }
}

TEST(KeyPlace, StateDirectoryThenXdgThenHome) {
    const struct {
        const char *state, *xdg, *home, *want;
    } cases[] = {
        {"/var/lib/catchr", "/x", "/home/u", "/var/lib/catchr"},
        {"/var/lib/catchr:/var/lib/other", nullptr, nullptr, "/var/lib/catchr"},
        {"", "/x", "/home/u", "/x/catchr"},
        {nullptr, "relative", "/home/u", "/home/u/.config/catchr"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/catchr"},
        {nullptr, nullptr, nullptr, ""},
    };
    auto set = [](const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    };
    for (const auto& c : cases) {
        set("STATE_DIRECTORY", c.state);
        set("XDG_CONFIG_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(tls::config_dir("catchr"), c.want) << (c.state ? c.state : "-") << " " << (c.xdg ? c.xdg : "-");
    }
}

}  // namespace
