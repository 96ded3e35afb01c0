#include "remote/propfind_parser.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>

namespace vesk {
namespace {

std::string_view localName(const XML_Char* name) {
  std::string_view full(name);
  const std::size_t colon = full.rfind(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

bool isUtf8Name(const char* encoding) {
  std::string lowered;
  for (const char* c = encoding; *c != '\0'; ++c) {
    lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  return lowered == "utf-8";
}

}  // namespace

PropfindParser::PropfindParser() : expat_(expatFunctions(unavailable_)) {
  // The document is read as UTF-8 whatever it declares; a declaration of another encoding makes
  // it no listing (onDeclaration).
  if (expat_ != nullptr) parser_ = expat_->parserCreate("UTF-8");
  if (parser_ == nullptr) {
    if (unavailable_.empty()) unavailable_ = "could not start the XML parser";
    broken_ = true;
    return;
  }
  expat_->setUserData(parser_, this);
  expat_->setElementHandler(parser_, onStart, onEnd);
  expat_->setCharacterDataHandler(parser_, onText);
  expat_->setXmlDeclHandler(parser_, onDeclaration);
}

PropfindParser::~PropfindParser() {
  if (parser_ != nullptr) expat_->parserFree(parser_);
}

void PropfindParser::stop() {
  broken_ = true;
  expat_->stopParser(parser_, XML_FALSE);
}

void PropfindParser::feed(const char* data, std::size_t size) {
  while (!broken_ && size > 0) {
    const int piece = static_cast<int>(std::min<std::size_t>(size, INT_MAX / 2));
    if (expat_->parse(parser_, data, piece, XML_FALSE) != XML_STATUS_OK) broken_ = true;
    data += piece;
    size -= static_cast<std::size_t>(piece);
  }
}

void PropfindParser::finish() {
  if (!broken_ && expat_->parse(parser_, "", 0, XML_TRUE) != XML_STATUS_OK) broken_ = true;
  finished_ = true;
}

void XMLCALL PropfindParser::onDeclaration(void* self, const XML_Char*, const XML_Char* encoding,
                                           int) {
  auto* parser = static_cast<PropfindParser*>(self);
  if (encoding != nullptr && !isUtf8Name(encoding)) parser->stop();
}

void XMLCALL PropfindParser::onStart(void* self, const XML_Char* name, const XML_Char**) {
  auto* parser = static_cast<PropfindParser*>(self);
  const std::string_view local = localName(name);
  ++parser->depth_;
  if (parser->depth_ == 1) {
    parser->isMultistatus_ = local == "multistatus";
    if (!parser->isMultistatus_) parser->stop();
  } else if (parser->depth_ == 2 && local == "response") {
    parser->responseHasHref_ = false;
    parser->href_.clear();
  } else if (parser->depth_ == 3 && local == "href" && !parser->responseHasHref_) {
    parser->inHref_ = true;
  }
}

void XMLCALL PropfindParser::onEnd(void* self, const XML_Char* name) {
  auto* parser = static_cast<PropfindParser*>(self);
  const std::string_view local = localName(name);
  if (parser->depth_ == 3 && parser->inHref_) {
    parser->inHref_ = false;
    parser->responseHasHref_ = true;
  } else if (parser->depth_ == 2 && local == "response" && parser->responseHasHref_) {
    parser->hrefs_.push_back(std::move(parser->href_));
    parser->href_.clear();
  }
  --parser->depth_;
}

void XMLCALL PropfindParser::onText(void* self, const XML_Char* text, int length) {
  auto* parser = static_cast<PropfindParser*>(self);
  if (parser->inHref_ && parser->depth_ == 3) {
    parser->href_.append(text, static_cast<std::size_t>(length));
  }
}

}  // namespace vesk
