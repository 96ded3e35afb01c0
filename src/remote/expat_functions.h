#pragma once

#include <expat.h>

#include <string>

namespace vesk {

// The expat functions the listing parser uses, loaded on first use.
struct ExpatFunctions {
  decltype(&XML_ParserCreate) parserCreate;
  decltype(&XML_ParserFree) parserFree;
  decltype(&XML_SetUserData) setUserData;
  decltype(&XML_SetElementHandler) setElementHandler;
  decltype(&XML_SetCharacterDataHandler) setCharacterDataHandler;
  decltype(&XML_SetXmlDeclHandler) setXmlDeclHandler;
  decltype(&XML_Parse) parse;
  decltype(&XML_StopParser) stopParser;
};

// The loaded functions, or nullptr when expat cannot be loaded (`why` says what went wrong).
const ExpatFunctions* expatFunctions(std::string& why);

}  // namespace vesk
