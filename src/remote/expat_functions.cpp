/*
 * Loads expat at run time into one table that is shared by all callers and lives in static
 * storage.
 */
#include "remote/expat_functions.h"

#include "common/lazy_library.h"

namespace vesk {

const ExpatFunctions* expatFunctions(std::string& why) {
  static LazyLibrary library(VESK_LIBEXPAT_PATH, VESK_LIBEXPAT);
  static ExpatFunctions f{};
  // Runs once, on the first call. The chain stops at the first name that does not bind, and the
  // result is kept: later calls report a failed load again rather than retry it.
  static const bool complete =
      library.bind(f.parserCreate, "XML_ParserCreate") &&
      library.bind(f.parserFree, "XML_ParserFree") &&
      library.bind(f.setUserData, "XML_SetUserData") &&
      library.bind(f.setElementHandler, "XML_SetElementHandler") &&
      library.bind(f.setCharacterDataHandler, "XML_SetCharacterDataHandler") &&
      library.bind(f.setXmlDeclHandler, "XML_SetXmlDeclHandler") &&
      library.bind(f.parse, "XML_Parse") && library.bind(f.stopParser, "XML_StopParser");
  if (!complete) {
    why = "cannot load " + std::string(VESK_LIBEXPAT) + ": " + library.loadError();
    return nullptr;
  }
  return &f;
}

}  // namespace vesk
