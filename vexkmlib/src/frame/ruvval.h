// The validation manager of an open key database: made on first use by the
// certificate-validation code and owned by the database's registry entry.
#pragma once

class RUVVALManager {
 public:
  RUVVALManager() = default;
  virtual ~RUVVALManager() = default;
  RUVVALManager(const RUVVALManager&) = delete;
  RUVVALManager& operator=(const RUVVALManager&) = delete;
};
