#include "rostrel/ax/ax_node_json.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace rostrel {
namespace {

using nlohmann::json;

struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void require(bool condition, const std::string& what) {
  if (!condition)
    throw Malformed(what);
}

std::optional<std::string> optionalText(const json& object, const char* key) {
  if (!object.contains(key))
    return std::nullopt;
  require(object[key].is_string(), std::string(key) + " must be a string");
  return object[key].get<std::string>();
}

std::vector<std::string> textList(const json& object, const char* key) {
  if (!object.contains(key))
    return {};
  require(object[key].is_array(), std::string(key) + " must be an array");
  std::vector<std::string> texts;
  for (const auto& item : object[key]) {
    require(item.is_string(), std::string(key) + " must hold strings");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

AXRect rect(const json& object) {
  AXRect r;
  const std::pair<const char*, double*> fields[] = {
      {"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}};
  for (auto [key, field] : fields) {
    require(object.contains(key) && object[key].is_number(), std::string("frame needs ") + key);
    *field = object[key].get<double>();
  }
  require(object.size() == 4, "frame has unknown keys");
  return r;
}

AXNode node(const json& object, const std::string& path) {
  require(object.is_object(), path + ": a node must be an object");
  static const std::set<std::string> known = {
      "role",       "roleDescription",    "help",    "title",      "description", "value",
      "selected",   "customDescriptions", "classes", "identifier", "frame",       "children",
      "isComplete", "elementIdentity"};
  for (const auto& item : object.items()) {
    require(known.contains(item.key()), path + ": unknown key " + item.key());
  }
  AXNode n;
  try {
    n.role = optionalText(object, "role");
    n.roleDescription = optionalText(object, "roleDescription");
    n.help = optionalText(object, "help");
    n.title = optionalText(object, "title");
    n.description = optionalText(object, "description");
    n.value = optionalText(object, "value");
    if (object.contains("selected")) {
      require(object["selected"].is_boolean(), "selected must be a boolean");
      n.selected = object["selected"].get<bool>();
    }
    n.customDescriptions = textList(object, "customDescriptions");
    n.classes = textList(object, "classes");
    n.identifier = optionalText(object, "identifier");
    if (object.contains("frame")) {
      require(object["frame"].is_object(), "frame must be an object");
      n.frame = rect(object["frame"]);
    }
    if (object.contains("isComplete")) {
      require(object["isComplete"].is_boolean(), "isComplete must be a boolean");
      n.isComplete = object["isComplete"].get<bool>();
    }
    if (object.contains("elementIdentity")) {
      require(object["elementIdentity"].is_number_unsigned(),
              "elementIdentity must be a positive integer");
      n.elementIdentity = AXElement{object["elementIdentity"].get<uint64_t>()};
    }
  } catch (const Malformed& e) {
    throw Malformed(path + ": " + e.what());
  }
  if (object.contains("children")) {
    require(object["children"].is_array(), path + ": children must be an array");
    const auto& children = object["children"];
    n.children.reserve(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
      n.children.push_back(node(children[i], path + "/" + std::to_string(i)));
    }
  }
  return n;
}

}  // namespace

std::optional<AXNode> axNodeFromJson(const nlohmann::json& json, std::string* error) {
  try {
    return node(json, "");
  } catch (const Malformed& e) {
    if (error)
      *error = e.what();
    return std::nullopt;
  }
}

std::optional<AXNode> axNodeFromJsonText(std::string_view text, std::string* error) {
  auto parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    if (error)
      *error = "not JSON";
    return std::nullopt;
  }
  return axNodeFromJson(parsed, error);
}

std::optional<AXNode> axNodeFromJsonFile(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error)
      *error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return axNodeFromJsonText(text.str(), error);
}

nlohmann::json axNodeToJson(const AXNode& n) {
  json object = json::object();
  auto put = [&](const char* key, const std::optional<std::string>& text) {
    if (text)
      object[key] = *text;
  };
  put("role", n.role);
  put("roleDescription", n.roleDescription);
  put("help", n.help);
  put("title", n.title);
  put("description", n.description);
  put("value", n.value);
  if (n.selected)
    object["selected"] = *n.selected;
  if (!n.customDescriptions.empty())
    object["customDescriptions"] = n.customDescriptions;
  if (!n.classes.empty())
    object["classes"] = n.classes.words();
  put("identifier", n.identifier);
  if (n.frame) {
    object["frame"] = {{"x", n.frame->x},
                       {"y", n.frame->y},
                       {"width", n.frame->width},
                       {"height", n.frame->height}};
  }
  if (!n.isComplete)
    object["isComplete"] = false;
  if (n.elementIdentity)
    object["elementIdentity"] = n.elementIdentity->token;
  if (!n.children.empty()) {
    json children = json::array();
    for (const auto& child : n.children)
      children.push_back(axNodeToJson(child));
    object["children"] = std::move(children);
  }
  return object;
}

}  // namespace rostrel
