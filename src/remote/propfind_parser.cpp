#include "remote/propfind_parser.h"

#include <cctype>
#include <climits>
#include <string_view>

namespace vesk {
namespace {

// expat gives an element's name as its namespace URI, this separator and its local name, or
// the local name alone outside any namespace. A line feed is in no local name.
constexpr XML_Char kNamespaceSeparator = '\n';

// Elements count by local name whatever their namespace: a server that puts its listing in no
// namespace, or in another, still lists.
std::string_view localName(const XML_Char* name) {
  const std::string_view full(name);
  const std::size_t separator = full.rfind(kNamespaceSeparator);
  return separator == std::string_view::npos ? full : full.substr(separator + 1);
}

bool isUtf8Name(const char* encoding) {
  std::string lowered;
  for (const char* c = encoding; *c != '\0'; ++c) {
    lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  return lowered == "utf-8";
}

}  // namespace

// The document is read as UTF-8 whatever it declares; a declaration of another encoding makes it
// no listing (onDeclaration). Prefixes are resolved by expat: one that is not declared makes the
// document no well-formed listing.
PropfindParser::PropfindParser()
    : parser_(XML_ParserCreateNS("UTF-8", kNamespaceSeparator), XML_ParserFree) {
  if (parser_ == nullptr) {
    broken_ = true;
    return;
  }
  XML_SetUserData(parser_.get(), this);
  XML_SetElementHandler(parser_.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser_.get(), onText);
  XML_SetXmlDeclHandler(parser_.get(), onDeclaration);
  // A listing never needs a document type: entities could only hide or make up names.
  XML_SetStartDoctypeDeclHandler(parser_.get(), onDoctype);
  XML_SetSkippedEntityHandler(parser_.get(), onSkippedEntity);
}

void PropfindParser::stop() {
  broken_ = true;
  XML_StopParser(parser_.get(), XML_FALSE);
}

void PropfindParser::feed(const char* data, std::size_t size) {
  while (!broken_ && size > 0) {
    const int piece = static_cast<int>(std::min<std::size_t>(size, INT_MAX / 2));
    if (XML_Parse(parser_.get(), data, piece, XML_FALSE) != XML_STATUS_OK) broken_ = true;
    data += piece;
    size -= static_cast<std::size_t>(piece);
  }
}

void PropfindParser::finish() {
  if (!broken_ && XML_Parse(parser_.get(), "", 0, XML_TRUE) != XML_STATUS_OK) broken_ = true;
  finished_ = true;
}

void PropfindParser::keep(std::string& into, const XML_Char* text, int length) {
  const auto size = static_cast<std::size_t>(length);
  if (keptBytes_ + size > kMaxKeptBytes) {
    stop();
    return;
  }
  keptBytes_ += size;
  into.append(text, size);
}

void XMLCALL PropfindParser::onDeclaration(void* self, const XML_Char*, const XML_Char* encoding,
                                           int) {
  auto* parser = static_cast<PropfindParser*>(self);
  if (encoding != nullptr && !isUtf8Name(encoding)) parser->stop();
}

void XMLCALL PropfindParser::onDoctype(void* self, const XML_Char*, const XML_Char*,
                                       const XML_Char*, int) {
  static_cast<PropfindParser*>(self)->stop();
}

void XMLCALL PropfindParser::onSkippedEntity(void* self, const XML_Char*, int) {
  static_cast<PropfindParser*>(self)->stop();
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
    parser->entry_ = PropfindEntry{};
  } else if (parser->depth_ == 3 && local == "href" && !parser->responseHasHref_) {
    parser->field_ = Field::Href;
  } else if (parser->depth_ > 3 && local == "getetag" && parser->entry_.etag.empty()) {
    parser->field_ = Field::Etag;
  } else if (parser->depth_ > 3 && local == "collection") {
    parser->entry_.isCollection = true;
  }
}

void XMLCALL PropfindParser::onEnd(void* self, const XML_Char* name) {
  auto* parser = static_cast<PropfindParser*>(self);
  const std::string_view local = localName(name);
  if (parser->field_ == Field::Href && parser->depth_ == 3) {
    parser->field_ = Field::None;
    parser->responseHasHref_ = true;
  } else if (parser->field_ == Field::Etag && local == "getetag") {
    parser->field_ = Field::None;
  } else if (parser->depth_ == 2 && local == "response" && parser->responseHasHref_) {
    parser->entries_.push_back(std::move(parser->entry_));
    parser->entry_ = PropfindEntry{};
  }
  --parser->depth_;
}

void XMLCALL PropfindParser::onText(void* self, const XML_Char* text, int length) {
  auto* parser = static_cast<PropfindParser*>(self);
  if (parser->field_ == Field::Href && parser->depth_ == 3) {
    parser->keep(parser->entry_.href, text, length);
  } else if (parser->field_ == Field::Etag) {
    parser->keep(parser->entry_.etag, text, length);
  }
}

}  // namespace vesk
