#pragma once
// The library's version, the driver placeholder, and the names its two
// import surfaces offer.

#include <array>
#include <string>
#include <string_view>

namespace abstract_syntax_tree {

inline constexpr std::string_view kLibraryVersion = "0.3.3";

// Stands for the browser page (or driver) of a profile in the object text of a
// call expression; every generator replaces it, because only a generator knows
// how to reach that page in its target language.
inline constexpr std::string_view DRIVER_GETTER = "__DRIVER_GETTER__";

// "__DRIVER_GETTER__('<profile_id>')". The id is written unescaped, so ids
// must hold neither a single quote nor a closing parenthesis.
inline std::string driver_getter_call(std::string_view profile_id) {
  std::string text(DRIVER_GETTER);
  text.append("('").append(profile_id).append("')");
  return text;
}

// The library root's declared public names, in order.
inline constexpr std::array<std::string_view, 71> kPublicNames{
    "DRIVER_GETTER", "CodeGenerator", "ProgramNode", "ActionToASTConverter", "ActionType",
    "ScrollDirection", "ScrollType",
    // action records
    "BaseAction", "ClickAction", "TypeAction", "NavigateAction", "WaitAction", "SwitchFrameAction",
    "ConditionalAction", "StoreAction", "HoverAction", "ClearAction", "SwitchTabAction",
    "CloseTabAction", "NewTabAction", "ScrollAction", "VisionQueryAction", "TextualQueryAction",
    "AssertionAction", "MathmaticAction", "SelectAction", "GetUrlAction", "GetTitleAction",
    "WaitForLoadAction", "JavaScriptAction", "SendKeysAction", "FillAction", "DragDropAction",
    "VisaroScreenshotAction", "DevToolsNetworkQueryAction", "TextualAnalyzerQueryAction",
    "ApiCallsQueryAction", "DevToolsConsoleQueryAction", "DevToolsCookiesQueryAction",
    "DevToolsStorageQueryAction", "SetCookiesAction", "DeleteCookiesAction", "ClearCookiesAction",
    "GetCookiesAction", "SetLocalStorageAction", "DeleteLocalStorageAction",
    "ClearLocalStorageAction", "SetClipboardAction", "PasteClipboardAction", "ClearClipboardAction",
    "DevToolsClipboardQueryAction",
    // node classes
    "VisionQueryNode", "TextualQueryNode", "VisaroScreenshotNode", "DevToolsNetworkQueryNode",
    "TextualAnalyzerQueryNode", "ApiCallsQueryNode", "DevToolsConsoleQueryNode",
    "DevToolsCookiesQueryNode", "DevToolsStorageQueryNode", "SetCookiesNode", "DeleteCookiesNode",
    "ClearCookiesNode", "GetCookiesNode", "SetLocalStorageNode", "DeleteLocalStorageNode",
    "ClearLocalStorageNode", "SetClipboardNode", "PasteClipboardNode", "ClearClipboardNode",
    "DevToolsClipboardQueryNode"};

// Offered by the root besides its declared list, reachable by name.
inline constexpr std::array<std::string_view, 9> kRootExtraNames{
    "DataValue", "DataReference", "MultiSelector", "Selector", "SelectorType",
    "FrameInfo", "FrameInfoList", "FrameType", "BoundingBox"};

namespace action {

// The action surface's declared public names, in order.
inline constexpr std::array<std::string_view, 29> kPublicNames{
    "BaseAction", "ClickAction", "TypeAction", "FillAction", "NavigateAction", "WaitAction",
    "SwitchFrameAction", "ConditionalAction", "StoreAction", "HoverAction", "ClearAction",
    "SwitchTabAction", "CloseTabAction", "NewTabAction", "ScrollAction", "VisionQueryAction",
    "AssertionAction", "MathmaticAction", "DragDropAction", "RefreshAction", "GoBackAction",
    "GoForwardAction", "NetworkQueryAction", "NetworkAssertionAction", "JsDialogAction",
    "DataValue", "DataReference", "MultiSelector", "Selector"};

}  // namespace action

namespace ui_types {

// The UI types surface's public names, in order; "Selector" is the frame selector.
inline constexpr std::array<std::string_view, 9> kPublicNames{
    "ActionType", "FrameInfo", "FrameInfoList", "FrameType", "BoundingBox", "Selector",
    "ScrollType", "ScrollDirection", "SelectorType"};

}  // namespace ui_types
}  // namespace abstract_syntax_tree
