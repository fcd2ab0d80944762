// Secrets in the desktop keyring over the Secret Service API. Each secret is an item of the default
// collection whose attributes are the service and the account; storing replaces an item with the
// same pair. The calls block on D-Bus, and on the user when the keyring must be unlocked.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "platform/credential_store.h"

namespace quorvane::platform {
namespace {

// Built once on first use and kept for the life of the process, so the returned pointer stays
// valid. The attributes left zeroed after the two named ones end the list for libsecret.
const SecretSchema* schema() {
    static const SecretSchema kSchema = [] {
        SecretSchema s{};
        s.name = "com.dravik.quorvane.desktop.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &kSchema;
}

// Owns the error a GLib call may set. Each holder starts out null, as GLib requires of an error
// location passed in, so separate calls that can fail need separate holders.
struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() {
        if (error != nullptr) g_error_free(error);
    }
    std::string message() const { return error != nullptr && error->message != nullptr ? error->message : "unknown error"; }
};

// Failures that mean the keyring cannot be reached or opened now, as opposed to a failing call.
bool means_unavailable(const GError* e) {
    if (e == nullptr) return false;
    // Codes are only comparable within their domain, so the domain is settled first. Among
    // libsecret's own errors only the locked one counts as unavailable; the others are reported as
    // failures of the call.
    if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
    if (e->domain == G_IO_ERROR) return e->code == G_IO_ERROR_CANCELLED || e->code == G_IO_ERROR_CLOSED;
    if (e->domain == G_DBUS_ERROR)
        return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               e->code == G_DBUS_ERROR_NO_SERVER || e->code == G_DBUS_ERROR_DISCONNECTED ||
               e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || e->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
               e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND;
    return false;
}

// Chooses between the two kinds of error callers can tell apart: a keyring out of reach, or a
// named call that failed.
Error failure(std::string_view call, const GErrorHolder& e) {
    if (means_unavailable(e.error)) return credential_store_unavailable(e.message());
    return Error::format("{}: {}", call, e.message());
}

// The table is created without free functions and stores bare pointers into the two strings, so
// both must outlive this object. The methods below pass their own parameters, which do.
struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes(const std::string& service, const std::string& account) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// The session's Secret Service; libsecret keeps one per process once it is reached.
Result<SecretService*> service() {
    GErrorHolder e;
    // The caller receives a reference of its own and has to unref it. Opening the session here
    // prepares the transfer of secrets that get() and set() rely on.
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
    if (s == nullptr) return credential_store_unavailable(fmt::format("no Secret Service is reachable: {}", e.message()));
    return s;
}

class LinuxCredentialStore final : public CredentialStore {
public:
    // Finds the default collection and, if it is locked, tries to unlock it, which may prompt the
    // user. The lock state after the attempt decides the outcome, not the unlock call's result.
    Status check_available() const override {
        SecretService* s = TRY(service());
        GErrorHolder e;
        SecretCollection* collection =
            secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error);
        g_object_unref(s);
        // Without a default collection the first store creates one (asking the user for its password).
        if (collection == nullptr) return e.error == nullptr ? ok_status() : failure("secret_collection_for_alias", e);
        Status outcome;
        if (secret_collection_get_locked(collection)) {
            // The list only borrows the collection. g_list_free releases the list nodes, and the
            // collection's single reference is dropped at the end.
            GList* objects = g_list_append(nullptr, collection);
            GErrorHolder unlock_error;
            secret_service_unlock_sync(nullptr, objects, nullptr, nullptr, &unlock_error.error);
            g_list_free(objects);
            // A dismissed prompt need not set an error, and an error that means unavailable is not
            // returned from here; both fall through to the second lock check.
            if (unlock_error.error != nullptr && !means_unavailable(unlock_error.error))
                outcome = failure("secret_service_unlock", unlock_error);
            else if (secret_collection_get_locked(collection))
                outcome = credential_store_unavailable("the keyring is locked");
        }
        g_object_unref(collection);
        return outcome;
    }

    // An empty optional means that no item has this pair, which is different from an item holding
    // an empty secret.
    Result<std::optional<std::string>> get(const std::string& service_name, const std::string& account) const override {
        SecretService* s = TRY(service());
        Attributes attributes(service_name, account);
        GErrorHolder e;
        SecretValue* value = secret_service_lookup_sync(s, schema(), attributes.table, nullptr, &e.error);
        g_object_unref(s);
        // The error comes first, because a failed lookup returns null just like one that found
        // nothing.
        if (e.error != nullptr) return failure("secret_service_lookup", e);
        if (value == nullptr) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The bytes belong to `value`, so they are copied before it is released. The explicit
        // length keeps zero bytes inside a secret.
        std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(secret));
    }

    Status set(const std::string& service_name, const std::string& account, std::string_view secret) const override {
        SecretService* s = TRY(service());
        Attributes attributes(service_name, account);
        // The label is only what keyring programs display; items are found by their attributes.
        const std::string label = fmt::format("{} ({})", service_name, account);
        // The size is passed along because a string_view need not end in a zero byte.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GErrorHolder e;
        const gboolean stored = secret_service_store_sync(s, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                          label.c_str(), value, nullptr, &e.error);
        secret_value_unref(value);
        g_object_unref(s);
        if (!stored) return failure("secret_service_store", e);
        return ok_status();
    }

    Result<bool> remove(const std::string& service_name, const std::string& account) const override {
        SecretService* s = TRY(service());
        Attributes attributes(service_name, account);
        GErrorHolder e;
        const gboolean removed = secret_service_clear_sync(s, schema(), attributes.table, nullptr, &e.error);
        g_object_unref(s);
        // FALSE stands both for a failure and for nothing to delete, so the error is checked first
        // and false is left to mean that no item matched.
        if (e.error != nullptr) return failure("secret_service_clear", e);
        return removed != FALSE;
    }
};

}  // namespace

const CredentialStore& system_credential_store() {
    static const LinuxCredentialStore store;
    return store;
}

}  // namespace quorvane::platform
