#include "vexldaplib.h"

#include <dlfcn.h>

#include <string>

#include "vexerrors.h"
#include "vexexception.h"

namespace vexldap {
namespace {
constexpr const char* kSrc = "./vex8cms/directory/vexldaplib";

// The run-time name of the library the build found (VEXLDAP_SONAME), then
// the file itself (VEXLDAP_PATH) in case the name is not on the loader's
// path.
void* openLibrary(std::string& why) {
  for (const char* name : {VEXLDAP_SONAME, VEXLDAP_PATH}) {
    if (void* dl = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return dl;
    const char* e = dlerror();
    why = e != nullptr ? e : name;
  }
  return nullptr;
}

template <typename F>
void bind(void* dl, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(dl, name));
  if (slot == nullptr)
    throw VEXDIRException(kSrc, __LINE__, VEXErr::LDAP_CONNECT, std::string("libldap has no ") + name);
}

Api load() {
  std::string why;
  void* dl = openLibrary(why);
  if (dl == nullptr)
    throw VEXDIRException(kSrc, __LINE__, VEXErr::LDAP_CONNECT, "cannot load libldap: " + why);
  Api a{};
  bind(dl, a.initialize, "ldap_initialize");
  bind(dl, a.unbind_ext_s, "ldap_unbind_ext_s");
  bind(dl, a.set_option, "ldap_set_option");
  bind(dl, a.start_tls_s, "ldap_start_tls_s");
  bind(dl, a.sasl_bind_s, "ldap_sasl_bind_s");
  bind(dl, a.search_ext_s, "ldap_search_ext_s");
  bind(dl, a.msgfree, "ldap_msgfree");
  bind(dl, a.first_entry, "ldap_first_entry");
  bind(dl, a.next_entry, "ldap_next_entry");
  bind(dl, a.first_attribute, "ldap_first_attribute");
  bind(dl, a.next_attribute, "ldap_next_attribute");
  bind(dl, a.get_values_len, "ldap_get_values_len");
  bind(dl, a.value_free_len, "ldap_value_free_len");
  bind(dl, a.memfree, "ldap_memfree");
  bind(dl, a.err2string, "ldap_err2string");
  bind(dl, a.url_parse, "ldap_url_parse");
  bind(dl, a.free_urldesc, "ldap_free_urldesc");
  // liblber comes in with libldap; dlsym searches the handle's dependencies.
  bind(dl, a.ber_free, "ber_free");
  return a;
}
}  // namespace

const Api& api() {
  // A throwing initialiser leaves the static unmade: the next call retries.
  static const Api loaded = load();
  return loaded;
}

}  // namespace vexldap
