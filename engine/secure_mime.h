// Recognises S/MIME and PKCS bodies, which the pass leaves unwrapped and
// uncertified unless something had to be dropped from them.
#ifndef ZEL_ENGINE_SECURE_MIME_H_
#define ZEL_ENGINE_SECURE_MIME_H_

#include "engine/content_type.h"

namespace zel {

// application/pkcs7-mime, application/pkcs10, or an application part whose
// name ends in .p7m, .p7s, .aps, .p7c or .p10 (case ignored).
bool IsSecureMime(const ContentType& record);

}  // namespace zel

#endif  // ZEL_ENGINE_SECURE_MIME_H_
