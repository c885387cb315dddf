// libldap's entry points, loaded with dlopen when a directory is first used.
// Linking libldap would load OpenLDAP and everything under it (GnuTLS,
// nettle, gmp, SASL, p11-kit, libidn2...) into every process at start, with
// their relocations and constructors: a few milliseconds of each short-lived
// caller's run, for a CRL source most processes never use.
#pragma once
#include <ldap.h>

namespace vexldap {

struct Api {
  decltype(&::ldap_initialize) initialize;
  decltype(&::ldap_unbind_ext_s) unbind_ext_s;
  decltype(&::ldap_set_option) set_option;
  decltype(&::ldap_start_tls_s) start_tls_s;
  decltype(&::ldap_sasl_bind_s) sasl_bind_s;
  decltype(&::ldap_search_ext_s) search_ext_s;
  decltype(&::ldap_msgfree) msgfree;
  decltype(&::ldap_first_entry) first_entry;
  decltype(&::ldap_next_entry) next_entry;
  decltype(&::ldap_first_attribute) first_attribute;
  decltype(&::ldap_next_attribute) next_attribute;
  decltype(&::ldap_get_values_len) get_values_len;
  decltype(&::ldap_value_free_len) value_free_len;
  decltype(&::ldap_memfree) memfree;
  decltype(&::ldap_err2string) err2string;
  decltype(&::ldap_url_parse) url_parse;
  decltype(&::ldap_free_urldesc) free_urldesc;
  decltype(&::ber_free) ber_free;
};

// The entry points, loaded at the first call (thread-safe) and kept for the
// life of the process: libldap and GnuTLS do not unload cleanly. Throws
// VEXDIRException with status VEXErr::LDAP_CONNECT when the library or one
// of its functions cannot be loaded (the next call tries again).
const Api& api();

}  // namespace vexldap
