#include <tessar/xml_parser/XMLNodeCreator.h>

namespace tessar {
namespace xml_parser {

namespace {

// Leading and trailing whitespace is layout (the writer's indentation), not content.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

XMLNodeCreator::XMLNodeCreator()
    : root(new XMLNode("", nullptr))
{
}

XMLNodeCreator::~XMLNodeCreator() = default;

XMLNode* XMLNodeCreator::getRoot()
{
    if (!root) {
        root.reset(new XMLNode("", nullptr));
    }
    return root.get();
}

void XMLNodeCreator::startDocument()
{
    root.reset(new XMLNode("", nullptr));
    open.clear();
}

void XMLNodeCreator::startElement(const std::string& name,
                                  const std::map<std::string, std::string>& attributes)
{
    XMLNode* node = nullptr;
    if (open.empty()) {
        if (!root->name.empty()) {
            return; // a second document element; the reader reports it as an error
        }
        node = root.get();
        node->name = name;
    } else {
        node = open.back()->addChild(name);
    }
    node->attributes = attributes;
    open.push_back(node);
}

void XMLNodeCreator::characters(const std::string& text)
{
    if (!open.empty()) {
        open.back()->text += text;
    }
}

void XMLNodeCreator::endElement(const std::string& /*name*/)
{
    if (open.empty()) {
        return;
    }
    XMLNode* node = open.back();
    node->text = trimmed(node->text);
    open.pop_back();
}

} // namespace xml_parser
} // namespace tessar
