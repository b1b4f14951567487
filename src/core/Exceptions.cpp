/*
 * Turns system error numbers into the text and the exceptions the system raises, and names any
 * caught exception for reports. RaiseLastOSError reads errno itself, so it has to run before any
 * other call can change errno.
 */
#include "core/Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace qrt {

std::string SysErrorMessage(int aErrorCode) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(aErrorCode, buffer, sizeof buffer);
    // A null text becomes an empty string, since a std::string cannot be built from a null
    // pointer.
    return text ? std::string(text) : std::string();
}

void RaiseOSError(int aErrorCode) {
    throw EOSError("System Error.  Code: " + std::to_string(aErrorCode) + ".\r\n" +
                       SysErrorMessage(aErrorCode),
                   static_cast<uint32_t>(aErrorCode));
}

void RaiseHostFileError(const std::string& aWhat, const std::string& aFileName, int aErrorCode) {
    throw EHostFileError(aWhat + " \"" + aFileName + "\": " + SysErrorMessage(aErrorCode), aFileName,
                         aErrorCode);
}

void RaiseLastOSError() {
    RaiseOSError(errno);
}

std::string ExceptionClassName(const std::exception& e) {
    if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    // The demangled buffer is allocated with malloc, hence the std::free deleter. When demangling
    // fails, the raw mangled name is returned.
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

} // namespace qrt
