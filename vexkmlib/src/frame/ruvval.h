// The validation manager of an open key database: made on first use by the
// certificate-validation code (vexkmlib/src/validation) and cached by the
// database's registry entry, which sees only this declaration.
#pragma once

class RUVVALManager;
