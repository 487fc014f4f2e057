// What the SVG road hands Inkscape: the drawing's own bytes when it shows everything it draws and
// reads nothing from elsewhere; otherwise the drawing with its invisible shapes hidden, its plain
// masks made clips and its outside references dropped and named, or a refusal that names what
// cannot be drawn as it shows. (Inkscape's picture of these drawings: svgshown_test.cpp in the
// release tree.)
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/svgdrawn.h"
#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "platform/posix/child_process.h"
#include "tests/support/svg_locations.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_svgdrawn_test {

std::string Svg(const std::string &body, const std::string &head = "") {
  return head +
         "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" width=\"100\" "
         "height=\"100\">" +
         body + "</svg>";
}

// Calls visit(element, inside) for every element of the text, parents first; `inside` is what
// visit returned for the element's parent.
template <class Visit>
void EachElement(const std::string &text, Visit visit) {
  xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::vector<std::pair<xmlNode *, bool>> stack = {{doc ? xmlDocGetRootElement(doc) : nullptr, 0}};
  while (!stack.empty() && stack.back().first) {
    const auto [n, inside] = stack.back();
    stack.pop_back();
    const bool below = visit(n, inside);
    for (xmlNode *c = n->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) stack.push_back({c, below});
    }
  }
  xmlFreeDoc(doc);
}

// Ids of the elements of the text whose style attribute hides them, and of those clipped.
struct Marks {
  std::set<std::string> hidden, clipped;
  bool parsed = false;
};
Marks MarksOf(const std::string &text) {
  Marks m;
  xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return m;
  m.parsed = true;
  std::vector<xmlNode *> stack = {xmlDocGetRootElement(doc)};
  while (!stack.empty()) {
    xmlNode *n = stack.back();
    stack.pop_back();
    xmlChar *id = xmlGetProp(n, reinterpret_cast<const xmlChar *>("id"));
    xmlChar *style = xmlGetProp(n, reinterpret_cast<const xmlChar *>("style"));
    const std::string s = style ? reinterpret_cast<char *>(style) : "";
    const std::string i = id ? reinterpret_cast<char *>(id) : "";
    if (s.find("display:none") != std::string::npos) m.hidden.insert(i);
    xmlChar *clip = xmlGetProp(n, reinterpret_cast<const xmlChar *>("clip-path"));
    if (clip && std::string(reinterpret_cast<char *>(clip)).rfind("url(#vz-clip", 0) == 0)
      m.clipped.insert(i);
    xmlFree(clip);
    xmlFree(id);
    xmlFree(style);
    for (xmlNode *c = n->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
    }
  }
  xmlFreeDoc(doc);
  return m;
}

std::string With(std::string text, const std::string &key, const std::string &value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<g>";
  for (int i = 0; i < depth; ++i) s += "</g>";
  return s;
}

// A drawing that shows everything it draws is handed over as its own bytes, whatever features it
// uses at values that show (but for a translucent fill): every shape, in every wrapping, under
// every such value.
TEST(SvgDrawn, ADrawingThatShowsEverythingIsHandedOverAsItIs) {
  const char *shapes[] = {
      "<circle id=\"s\" cx=\"50\" cy=\"50\" r=\"20\" stroke=\"black\" fill=\"none\"/>",
      "<rect id=\"s\" x=\"10\" y=\"10\" width=\"30\" height=\"30\"/>",
      "<line id=\"s\" x1=\"0\" y1=\"0\" x2=\"9\" y2=\"9\" stroke=\"red\"/>",
      "<text id=\"s\" x=\"5\" y=\"50\">Hi <tspan fill=\"blue\">there</tspan></text>",
      "<path id=\"s\" d=\"M0 0L9 9\" fill=\"none\" stroke=\"none\" marker-end=\"url(#m)\"/>",
      "<image id=\"s\" width=\"5\" height=\"5\" xlink:href=\"data:image/png;base64,AAAA\"/>",
  };
  const char *features[] = {
      "",
      "opacity=\"1\"",
      "style=\"opacity:0.5;visibility:visible\"",
      "visibility=\"visible\"",
      "stroke-opacity=\"0.2\" fill-opacity=\"0.01\"",
      "class=\"v\"",
      "style=\"fill:rgba(0,0,0,0.5)\"",
  };
  const char *wrappings[] = {
      "%s", "<g %F>%s</g>", "<g inkscape:groupmode=\"layer\" %F>%s</g>",
      "<defs>%s</defs><use %F xlink:href=\"#s\"/>",
      "<defs><symbol id=\"y\">%s</symbol></defs><use %F xlink:href=\"#y\"/>"};
  int checked = 0;
  for (const char *shape : shapes) {
    for (const char *feature : features) {
      for (const char *wrapping : wrappings) {
        std::string body = wrapping;
        const std::string withFeature =
            std::string(shape).insert(std::string(shape).find(' '), std::string(" ") + feature);
        const bool onWrapper = body.find("%F") != std::string::npos;
        if (onWrapper) body.replace(body.find("%F"), 2, feature);
        body.replace(body.find("%s"), 2, onWrapper ? shape : withFeature);
        const std::string svg =
            Svg("<style>.v{opacity:1} [data-x]{fill:red}</style><marker id=\"m\"><path "
                "d=\"M0 0L1 1\" stroke=\"black\"/></marker>" +
                body);
        const SvgForConverter out = PrepareSvgForConverter(svg);
        EXPECT_TRUE(out.refusal.empty()) << svg << "\n" << out.refusal;
        // A translucent fill becomes its outline (TranslucentFillsBecomeOutlines), nothing else.
        EXPECT_EQ(out.changed, out.outlined > 0) << svg;
        EXPECT_EQ(out.hidden, 0) << svg;
        EXPECT_TRUE(out.outside.empty()) << svg;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 6 * 7 * 5);
}

// What does not show is hidden, at the highest element that shows nothing wherever it is drawn.
TEST(SvgDrawn, WhatDoesNotShowIsHidden) {
  const struct {
    const char *what;
    std::string body;
    std::set<std::string> hidden;
  } cases[] = {
      {"opacity 0", "<line id=\"a\" x2=\"9\" stroke=\"red\" opacity=\"0\"/>", {"a"}},
      {"opacity 0% in style", "<circle id=\"a\" r=\"5\" style=\"opacity:0%\"/>", {"a"}},
      {"stroke-opacity 0 without fill",
       "<circle id=\"a\" r=\"5\" stroke=\"red\" stroke-opacity=\"0\" fill=\"none\"/>",
       {"a"}},
      {"visibility hidden", "<circle id=\"a\" r=\"5\" style=\"visibility:hidden\"/>", {"a"}},
      {"visibility collapse", "<circle id=\"a\" r=\"5\" visibility=\"collapse\"/>", {"a"}},
      {"transparent fill and stroke",
       "<rect id=\"a\" width=\"5\" height=\"5\" fill=\"transparent\" stroke=\"#0008\" "
       "stroke-width=\"0\"/>",
       {"a"}},
      {"alpha 0 colours",
       "<rect id=\"a\" width=\"5\" height=\"5\" fill=\"rgba(1,2,3,0)\" stroke=\"#11223300\"/>",
       {"a"}},
      {"fill-opacity 0", "<rect id=\"a\" width=\"5\" height=\"5\" fill-opacity=\"0\"/>", {"a"}},
      {"a line has no fill", "<line id=\"a\" x2=\"9\" fill=\"red\"/>", {"a"}},
      {"group opacity 0",
       "<g id=\"g\" opacity=\"0\"><circle id=\"a\" r=\"5\"/><circle id=\"b\" r=\"6\"/></g>",
       {"g"}},
      {"hidden layer's child made visible again",
       "<g id=\"g\" inkscape:groupmode=\"layer\" visibility=\"hidden\"><circle id=\"a\" "
       "r=\"5\"/><circle id=\"b\" r=\"6\" visibility=\"visible\"/></g>",
       {"a"}},
      {"inherited stroke-opacity through a group",
       "<g id=\"g\" stroke=\"red\" stroke-opacity=\"0\" fill=\"none\"><circle id=\"a\" "
       "r=\"5\"/></g>",
       {"g"}},
      {"use with opacity 0 beside one that shows",
       "<defs><circle id=\"c\" r=\"5\"/></defs><use id=\"u\" xlink:href=\"#c\" opacity=\"0\"/>"
       "<use id=\"v\" href=\"#c\" x=\"20\"/>",
       {"u"}},
      {"hidden use whose content makes itself visible",
       "<defs><g id=\"c\"><circle id=\"a\" r=\"5\"/><circle id=\"b\" r=\"6\" "
       "visibility=\"visible\"/></g></defs><use id=\"u\" xlink:href=\"#c\" "
       "visibility=\"hidden\"/>",
       {"a"}},
      {"a referenced path hidden, its textPath shown",
       "<path id=\"p\" d=\"M0 50H90\" opacity=\"0\"/><text><textPath xlink:href=\"#p\">Hi"
       "</textPath></text>",
       {"p"}},
      {"text whose runs are all hidden",
       "<text id=\"t\" visibility=\"hidden\">A<tspan fill=\"none\">B</tspan></text>",
       {"t"}},
      {"style sheet by class, type and descendant",
       "<style>/* x */ .h { opacity: 0 } g.k circle{visibility:hidden}"
       " #q{fill:none !important}</style><circle id=\"a\" class=\"x h\" r=\"5\"/>"
       "<g id=\"k\" class=\"k\"><circle id=\"b\" r=\"5\"/></g><rect id=\"q\" width=\"5\" "
       "height=\"5\" "
       "style=\"fill:red\"/>",
       {"a", "k", "q"}},
      {"style attribute over the sheet, the sheet over attributes",
       "<style>circle{opacity:0} rect{opacity:1}</style><circle id=\"a\" r=\"5\" "
       "style=\"opacity:1\"/><rect id=\"b\" width=\"5\" height=\"5\" opacity=\"0\"/>"
       "<circle id=\"c\" r=\"5\"/>",
       {"c"}},
      {"markers show", "<path id=\"a\" d=\"M0 0L9 9\" fill=\"none\" marker-mid=\"url(#m)\"/>", {}},
      {"display none stays as it is", "<circle id=\"a\" r=\"5\" display=\"none\"/>", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const SvgForConverter out = PrepareSvgForConverter(Svg(c.body));
    ASSERT_TRUE(out.refusal.empty()) << out.refusal;
    EXPECT_EQ(out.changed, !c.hidden.empty());
    if (!out.changed) continue;
    const Marks marks = MarksOf(out.text);
    ASSERT_TRUE(marks.parsed);
    EXPECT_EQ(marks.hidden, c.hidden);
    EXPECT_EQ(out.hidden, static_cast<int>(c.hidden.size()));
  }
}

// A mask of plain opaque white shapes becomes the element's clip; one of black shapes hides it;
// any other is refused by name, as is what the pass cannot tell.
TEST(SvgDrawn, MasksAndWhatCannotBeDrawnAsItShows) {
  const std::string shape = "<circle id=\"a\" r=\"20\" cx=\"50\" cy=\"50\" mask=\"url(#m)\"/>";
  const struct {
    const char *what;
    std::string body;
    const char *refusal;  // a part of it; null: converted
    std::set<std::string> hidden, clipped;
  } cases[] = {
      {"white shape",
       "<mask id=\"m\"><rect width=\"50\" height=\"100\" fill=\"#fff\"/></mask>" + shape,
       nullptr,
       {},
       {"a"}},
      {"white shape through style",
       "<mask id=\"m\"><rect width=\"50\" height=\"100\" style=\"fill:white\"/></mask><circle "
       "id=\"a\" r=\"20\" style=\"mask:url(#m);fill:red\"/>",
       nullptr,
       {},
       {"a"}},
      {"alpha mask of any opaque colour",
       "<mask id=\"m\" style=\"mask-type:alpha\"><rect width=\"50\" height=\"100\" "
       "fill=\"green\"/></mask>" +
           shape,
       nullptr,
       {},
       {"a"}},
      {"black shape",
       "<mask id=\"m\"><rect width=\"50\" height=\"100\"/></mask>" + shape,
       nullptr,
       {"a"},
       {}},
      {"gradient",
       "<linearGradient id=\"lg\"><stop offset=\"0\" stop-color=\"white\"/></linearGradient>"
       "<mask id=\"m\"><rect width=\"50\" height=\"100\" fill=\"url(#lg)\"/></mask>" +
           shape,
       "mask \"m\" on <circle id=\"a\"> cannot be drawn as it shows",
       {},
       {}},
      {"partial opacity",
       "<mask id=\"m\"><rect width=\"50\" height=\"100\" fill=\"white\" opacity=\"0.5\"/></mask>" +
           shape,
       "mask \"m\"",
       {},
       {}},
      {"grey",
       "<mask id=\"m\"><rect width=\"50\" height=\"100\" fill=\"#808080\"/></mask>" + shape,
       "neither white nor black",
       {},
       {}},
      {"its own region",
       "<mask id=\"m\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"><rect width=\"50\" height=\"100\" "
       "fill=\"white\"/></mask>" +
           shape,
       nullptr,
       {},
       {"a"}},
      {"a selector not read, that could show what is hidden",
       "<style>[x]{opacity:1}</style><circle x=\"1\" r=\"5\" opacity=\"0\"/>",
       "\"[x]\", a selector that is not read here",
       {},
       {}},
      {"a sheet holding an element",
       "<style>rect{fill:red}<g/></style><rect/>",
       "<style> holds a <g>",
       {},
       {}},
      {"a selector not read, that hides",
       "<style>circle:first-child{opacity:0}</style><circle r=\"5\"/>",
       "\"circle:first-child\"",
       {},
       {}},
      {"a rule inside @media",
       "<style>@media print{circle{opacity:0}}</style><circle r=\"5\"/>",
       "inside @media",
       {},
       {}},
      {"a shape hidden in one copy and shown in another",
       "<g visibility=\"hidden\"><circle id=\"c\" r=\"5\"/><circle r=\"6\" "
       "visibility=\"visible\"/></g><use xlink:href=\"#c\" visibility=\"visible\"/>",
       "<circle id=\"c\"> is hidden in one place",
       {},
       {}},
      {"a text partly hidden",
       "<text id=\"t\">A<tspan visibility=\"hidden\">B</tspan></text>",
       "<text id=\"t\">",
       {},
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const SvgForConverter out = PrepareSvgForConverter(Svg(c.body));
    if (c.refusal) {
      EXPECT_NE(out.refusal.find(c.refusal), std::string::npos) << out.refusal;
      continue;
    }
    ASSERT_TRUE(out.refusal.empty()) << out.refusal;
    ASSERT_TRUE(out.changed);
    const Marks marks = MarksOf(out.text);
    EXPECT_EQ(marks.hidden, c.hidden);
    EXPECT_EQ(marks.clipped, c.clipped);
    if (!c.clipped.empty()) {
      EXPECT_EQ(out.text.find("mask:url"), std::string::npos) << out.text;
      EXPECT_EQ(out.text.find("mask=\"url"), std::string::npos) << out.text;
      EXPECT_NE(out.text.find("<clipPath id=\"vz-clip-m\""), std::string::npos) << out.text;
    }
  }
}

// The style attribute of the element of the id (empty when there is none).
std::string StyleOf(const std::string &text, const std::string &id) {
  std::string style;
  EachElement(text, [&](xmlNode *n, bool) {
    xmlChar *own = xmlGetProp(n, reinterpret_cast<const xmlChar *>("id"));
    xmlChar *v = xmlGetProp(n, reinterpret_cast<const xmlChar *>("style"));
    if (own && id == reinterpret_cast<char *>(own)) style = v ? reinterpret_cast<char *>(v) : "";
    xmlFree(own);
    xmlFree(v);
    return false;
  });
  return style;
}

// A fill that is not fully opaque hides nothing: by every way a fill is made translucent, on the
// shape and on whatever draws it (group, nested groups, a use of it, of a group or of a symbol),
// the shape's fill becomes none and its outline a stroke of the fill's paint; the same ways at
// full opacity change nothing.
TEST(SvgDrawn, TranslucentFillsBecomeOutlines) {
  const std::string gradients =
      "<defs><linearGradient id=\"fade\"><stop offset=\"0\" stop-color=\"#ccc\"/><stop "
      "offset=\"1\" stop-color=\"#ccc\" stop-opacity=\"0\"/></linearGradient>"
      "<linearGradient id=\"Styled\"><stop offset=\"0\" style=\"stop-color:#ccc;stop-opacity:"
      "0.3\"/></linearGradient><linearGradient id=\"inherits\" xlink:href=\"#fade\"/>"
      "<radialGradient id=\"alpha\"><stop offset=\"1\" stop-color=\"rgba(9,9,9,0.5)\"/>"
      "</radialGradient><linearGradient id=\"solid\"><stop offset=\"0\" stop-color=\"#ccc\" "
      "stop-opacity=\"1\"/><stop offset=\"1\" stop-color=\"#ccc\"/></linearGradient></defs>";
  const struct {
    const char *what;
    const char *translucent, *opaque;
    const char *stroke;  // the outline's paint
  } ways[] = {
      {"fill-opacity", "fill-opacity=\"0.5\"", "fill-opacity=\"1\"", "black"},
      {"opacity", "opacity=\"0.5\"", "opacity=\"1\"", "black"},
      {"opacity in percent", "style=\"opacity:50%\"", "style=\"opacity:100%\"", "black"},
      {"colour alpha", "fill=\"rgba(0,0,255,0.5)\"", "fill=\"rgba(0,0,255,1)\"",
       "rgba(0,0,255,0.5)"},
      {"short hex alpha", "fill=\"#00f8\"", "fill=\"#00ff\"", "#00f8"},
      {"a gradient's stop", "fill=\"url(#fade)\"", "fill=\"url(#solid)\"", "url(#fade)"},
      {"a stop's style, an id in capitals", "style=\"fill:url(#Styled)\"",
       "style=\"fill:url(#solid)\"", "url(#Styled)"},
      {"the stops of the gradient's template", "fill=\"url(#inherits)\"", "fill=\"url(#solid)\"",
       "url(#inherits)"},
      {"a stop's colour alpha", "fill=\"url(#alpha)\"", "fill=\"url(#solid)\"", "url(#alpha)"},
  };
  const char *wrappings[] = {
      "<rect id=\"s\" width=\"30\" height=\"30\" %F/>",
      "<g %F><rect id=\"s\" width=\"30\" height=\"30\"/></g>",
      "<g %F><g><g><rect id=\"s\" width=\"30\" height=\"30\"/></g></g></g>",
      "<defs><rect id=\"s\" width=\"30\" height=\"30\"/></defs><use %F xlink:href=\"#s\"/>",
      "<defs><g id=\"g\"><rect id=\"s\" width=\"30\" height=\"30\"/></g></defs><g><use %F "
      "href=\"#g\"/></g>",
      "<defs><symbol id=\"y\"><rect id=\"s\" width=\"30\" height=\"30\"/></symbol></defs><use "
      "%F xlink:href=\"#y\"/>",
      "<defs><symbol id=\"y\" %F><rect id=\"s\" width=\"30\" height=\"30\"/></symbol></defs>"
      "<use xlink:href=\"#y\"/>",
  };
  for (const auto &w : ways) {
    for (const char *wrapping : wrappings) {
      const std::string translucent = Svg(gradients + With(wrapping, "%F", w.translucent));
      SCOPED_TRACE(translucent);
      const SvgForConverter out = PrepareSvgForConverter(translucent);
      ASSERT_TRUE(out.refusal.empty()) << out.refusal;
      EXPECT_EQ(out.outlined, 1);
      const std::string style = StyleOf(out.text, "s"),
                        outline = std::string("fill:none;stroke:") + w.stroke +
                                  ";stroke-opacity:1;stroke-width:1;stroke-dasharray:none";
      EXPECT_TRUE(style.size() >= outline.size() &&
                  style.compare(style.size() - outline.size(), outline.size(), outline) == 0)
          << style;
      const SvgForConverter opaque =
          PrepareSvgForConverter(Svg(gradients + With(wrapping, "%F", w.opaque)));
      EXPECT_TRUE(opaque.refusal.empty()) << opaque.refusal;
      EXPECT_FALSE(opaque.changed) << opaque.text;
    }
  }
  // A stroke of its own draws the outline already.
  const SvgForConverter stroked = PrepareSvgForConverter(
      Svg("<rect id=\"s\" width=\"30\" height=\"30\" fill-opacity=\"0.5\" stroke=\"red\"/>"));
  EXPECT_EQ(StyleOf(stroked.text, "s"), "fill:none");
  // An invisible or unfilled shape is no translucent fill.
  EXPECT_FALSE(PrepareSvgForConverter(Svg("<g opacity=\"0.5\"><rect width=\"3\" height=\"3\" "
                                          "fill=\"none\" stroke=\"red\"/><line x2=\"9\" "
                                          "stroke=\"red\"/></g>"))
                   .changed);
  // An !important fill (a sheet's, the style attribute's) outranks the style attribute but for
  // an !important declaration there, the last of which wins.
  const std::string outline =
      "fill:none !important;stroke:red !important;stroke-opacity:1 !important;"
      "stroke-width:1 !important;stroke-dasharray:none !important";
  const struct {
    const char *body;
    std::string style;
  } importants[] = {
      {"<style>rect{fill:red !important}</style><rect id=\"s\" width=\"3\" height=\"3\" "
       "opacity=\"0.5\"/>",
       outline},
      {"<rect id=\"s\" width=\"3\" height=\"3\" style=\"fill:red !important\" "
       "opacity=\"0.5\"/>",
       "fill:red !important;" + outline},
  };
  for (const auto &i : importants) {
    const SvgForConverter important = PrepareSvgForConverter(Svg(i.body));
    ASSERT_TRUE(important.refusal.empty()) << important.refusal;
    EXPECT_EQ(StyleOf(important.text, "s"), i.style);
    EXPECT_FALSE(PrepareSvgForConverter(important.text).changed);
  }
}

// The style attribute of the shape (a rect or path) a <use> of the id draws, following uses
// inside what it shows (empty when there is none).
std::string StyleThrough(const std::string &text, const std::string &useId) {
  xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::map<std::string, xmlNode *> ids;
  std::vector<xmlNode *> stack = {doc ? xmlDocGetRootElement(doc) : nullptr};
  while (!stack.empty() && stack.back()) {
    xmlNode *n = stack.back();
    stack.pop_back();
    if (xmlChar *id = xmlGetProp(n, reinterpret_cast<const xmlChar *>("id"))) {
      ids.emplace(reinterpret_cast<char *>(id), n);
      xmlFree(id);
    }
    for (xmlNode *c = n->last; c; c = c->prev) {
      if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
    }
  }
  const auto named = [](const xmlNode *n, const char *name) {
    return std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0;
  };
  std::string style;
  xmlNode *at = ids.count(useId) ? ids[useId] : nullptr;
  for (int hops = 0; at && hops < 64; ++hops) {
    if (named(at, "rect") || named(at, "path")) {
      xmlChar *v = xmlGetProp(at, reinterpret_cast<const xmlChar *>("style"));
      style = v ? reinterpret_cast<char *>(v) : "";
      xmlFree(v);
      break;
    }
    if (named(at, "use")) {
      xmlChar *href = xmlGetProp(at, reinterpret_cast<const xmlChar *>("href"));  // either
      const std::string to = href ? reinterpret_cast<char *>(href) + 1 : "";
      xmlFree(href);
      at = ids.count(to) ? ids[to] : nullptr;
      continue;
    }
    // The first shape or use inside, in document order.
    std::vector<xmlNode *> inside = {at};
    at = nullptr;
    while (!inside.empty() && !at) {
      xmlNode *n = inside.back();
      inside.pop_back();
      for (xmlNode *c = n->last; c; c = c->prev) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (named(c, "rect") || named(c, "path") || named(c, "use")) at = c;
        inside.push_back(c);
      }
    }
  }
  xmlFreeDoc(doc);
  return style;
}

// A shape its copies fill otherwise (translucent through one <use>, opaque or translucent in
// another paint through another) is drawn as each copy shows it: the use where their ways part
// draws a copy of its own, at whatever depth of uses they part, whatever the use shows (the
// shape, a group, a symbol, the shape drawn in place as well); each copy is an outline where it
// is translucent and filled where it is not, and the text handed over asks no change when read
// again. Where no copy can be made (a sheet names what it would copy by id, the rounds run out)
// the shape is an outline in every copy.
TEST(SvgDrawn, CopiesFilledOtherwiseArePartedAtTheirUse) {
  const std::string gradients =
      "<defs><linearGradient id=\"fade\"><stop offset=\"0\" stop-color=\"#ccc\"/><stop "
      "offset=\"1\" stop-color=\"#ccc\" stop-opacity=\"0\"/></linearGradient>"
      "<linearGradient id=\"solid\"><stop offset=\"0\" stop-color=\"#ccc\"/></linearGradient>"
      "</defs>";
  const struct {
    const char *what;
    const char *translucent, *other;  // on the uses u1 and u2
    bool otherTranslucent;
  } ways[] = {
      {"opacity", "opacity=\"0.5\"", "", false},
      {"fill-opacity", "fill-opacity=\"0.5\"", "fill-opacity=\"1\"", false},
      {"a colour's alpha", "fill=\"rgba(0,0,255,0.5)\"", "fill=\"blue\"", false},
      {"a gradient", "fill=\"url(#fade)\"", "fill=\"url(#solid)\"", false},
      {"two paints", "fill=\"red\" fill-opacity=\"0.5\"", "fill=\"blue\" fill-opacity=\"0.5\"",
       true},
  };
  const char *rect = "<rect id=\"s\" width=\"30\" height=\"30\"/>";
  const std::string wrappings[] = {
      "<defs>%R</defs><use id=\"u1\" %1 xlink:href=\"#s\"/><use id=\"u2\" %2 href=\"#s\"/>",
      "<defs><g id=\"g\">%R</g></defs><g><use id=\"u1\" %1 xlink:href=\"#g\"/></g><use "
      "id=\"u2\" %2 xlink:href=\"#g\"/>",
      "<defs><symbol id=\"y\" viewBox=\"0 0 30 30\">%R</symbol></defs><use id=\"u1\" %1 "
      "xlink:href=\"#y\" width=\"30\" height=\"30\"/><use id=\"u2\" %2 xlink:href=\"#y\" "
      "x=\"40\" width=\"30\" height=\"30\"/>",
      // A use both go through, inside what they show.
      "<defs>%R<g id=\"g\"><use xlink:href=\"#s\"/></g></defs><use id=\"u1\" %1 "
      "xlink:href=\"#g\"/><use id=\"u2\" %2 xlink:href=\"#g\"/>",
      "<defs>%R<g id=\"g\"><g><use xlink:href=\"#s\"/></g></g><g id=\"h\"><use "
      "xlink:href=\"#g\"/></g></defs><use id=\"u1\" %1 xlink:href=\"#h\"/><use id=\"u2\" %2 "
      "xlink:href=\"#h\"/>",
      // The shape drawn in place as well as through a use.
      "<g>%R</g><use id=\"u1\" %1 xlink:href=\"#s\"/><use id=\"u2\" %2 xlink:href=\"#s\"/>",
  };
  int parted = 0;
  for (const auto &w : ways) {
    for (const std::string &wrapping : wrappings) {
      const std::string svg = Svg(
          gradients + With(With(With(wrapping, "%R", rect), "%1", w.translucent), "%2", w.other));
      SCOPED_TRACE(std::string(w.what) + "\n" + svg);
      const SvgForConverter out = PrepareSvgForConverter(svg);
      ASSERT_TRUE(out.refusal.empty()) << out.refusal;
      EXPECT_EQ(out.outlined, w.otherTranslucent ? 2 : 1) << out.text;
      const std::string outline = "fill:none;stroke:";
      EXPECT_EQ(StyleThrough(out.text, "u1").rfind(outline, 0), 0u) << out.text;
      EXPECT_EQ(StyleThrough(out.text, "u2").rfind(outline, 0) == 0, w.otherTranslucent)
          << out.text;
      EXPECT_NE(StyleThrough(out.text, "u1"), StyleThrough(out.text, "u2")) << out.text;
      const SvgForConverter again = PrepareSvgForConverter(out.text);
      EXPECT_TRUE(again.refusal.empty() && !again.changed) << again.text;
      ++parted;
    }
  }
  EXPECT_EQ(parted, 5 * 6);
  // No copy: outlined in every copy, in the paint of the first translucent one.
  const struct {
    const char *what;
    std::string body;
    int copies;  // made before the bound stopped them; -1: any
  } outlinedEverywhere[] = {
      {"a sheet names the shape by id",
       "<style>#s{stroke-width:2}</style><defs>" + std::string(rect) +
           "</defs><use id=\"u1\" opacity=\"0.5\" xlink:href=\"#s\"/><use id=\"u2\" "
           "xlink:href=\"#s\"/>",
       0},
      {"a selector of two parts beside a shape drawn in place",
       "<style>g rect{stroke-width:2}</style><g>" + std::string(rect) +
           "</g><use id=\"u1\" opacity=\"0.5\" xlink:href=\"#s\"/><use id=\"u2\" "
           "xlink:href=\"#s\"/>",
       0},
      {"the rounds run out",
       "<defs>" + std::string(rect) + "<g id=\"g0\"><use xlink:href=\"#s\"/></g>" +
           [] {
             std::string chain;
             for (int i = 1; i <= 12; ++i)
               chain += "<g id=\"g" + std::to_string(i) + "\"><use xlink:href=\"#g" +
                        std::to_string(i - 1) + "\"/></g>";
             return chain;
           }() +
           "</defs><use id=\"u1\" opacity=\"0.5\" xlink:href=\"#g12\"/><use id=\"u2\" "
           "xlink:href=\"#g12\"/>",
       -1},
      // The first copy fits; a second would pass the drawing's own size.
      {"copies as large as the drawing",
       "<defs><path id=\"s\" d=\"M0 0" +
           [] {
             std::string d;
             for (int i = 0; i < 4000; ++i) d += " L1 1";
             return d;
           }() +
           "\"/></defs><use id=\"u1\" xlink:href=\"#s\"/><use id=\"u2\" opacity=\"0.5\" "
           "xlink:href=\"#s\"/><use id=\"u3\" opacity=\"0.5\" xlink:href=\"#s\"/>",
       1},
  };
  for (const auto &c : outlinedEverywhere) {
    SCOPED_TRACE(c.what);
    const SvgForConverter out = PrepareSvgForConverter(Svg(c.body));
    ASSERT_TRUE(out.refusal.empty()) << out.refusal;
    EXPECT_GE(out.outlined, 1);
    const std::string outline =
        "fill:none;stroke:black;stroke-opacity:1;stroke-width:1;stroke-dasharray:none";
    EXPECT_EQ(StyleOf(out.text, "s"), outline) << out.text;
    EXPECT_EQ(StyleThrough(out.text, "u1"), outline) << out.text;
    EXPECT_EQ(StyleThrough(out.text, "u2"), outline) << out.text;
    int copies = 0;
    for (size_t at = out.text.find("-copy"); at != std::string::npos;
         at = out.text.find("-copy", at + 1))
      ++copies;
    if (c.copies >= 0) {
      EXPECT_EQ(copies, 2 * c.copies) << out.text;  // the copy, its use
    }
    EXPECT_FALSE(PrepareSvgForConverter(out.text).changed);
  }
}

// A mask's own region is one more rectangle clip, in either of its units: the mask's shapes
// inside it stay, those outside go, a rect it cuts keeps what they share; a shape it cuts that is
// not an upright rect, or a region that cannot be placed, is refused by name.
TEST(SvgDrawn, AMaskRegionIsOneMoreRectangleClip) {
  // The element: a rect of 20..80 x 20..80.
  const std::string element =
      "<rect id=\"a\" x=\"20\" y=\"20\" width=\"60\" height=\"60\" mask=\"url(#m)\"/>";
  const struct {
    const char *what;
    const char *region;  // the mask's attributes
    const char *shapes;
    const char *clip;  // the clip's content; null: refused with `refusal`
    const char *refusal;
  } cases[] = {
      {"user space, a rect cut",
       "maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"50\" height=\"100\"",
       "<rect x=\"10\" y=\"10\" width=\"80\" height=\"80\" fill=\"#fff\"/>",
       "<rect x=\"10\" y=\"10\" width=\"40\" height=\"80\" fill=\"#fff\"/>", nullptr},
      {"user space, shapes inside and outside",
       "maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"50\" height=\"100\"",
       "<circle cx=\"30\" cy=\"30\" r=\"5\" fill=\"white\"/><path d=\"m60 0h10v10z\" "
       "fill=\"white\"/><polygon points=\"1,1 9,9 1,9\" fill=\"white\"/>",
       "<circle cx=\"30\" cy=\"30\" r=\"5\" fill=\"white\"/><polygon points=\"1,1 9,9 1,9\" "
       "fill=\"white\"/>",
       nullptr},
      {"user space, a transformed rect cut",
       "maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"50\" height=\"100\"",
       "<rect width=\"40\" height=\"40\" transform=\"translate(20 20) scale(2)\" fill=\"#fff\"/>",
       "<rect width=\"30\" height=\"80\" fill=\"#fff\" x=\"20\" y=\"20\"/>", nullptr},
      {"bounding box, the default units", "x=\"0.5\" y=\"0\" width=\"50%\" height=\"1\"",
       "<rect width=\"100\" height=\"100\" fill=\"#fff\"/>",
       "<rect width=\"30\" height=\"60\" fill=\"#fff\" x=\"50\" y=\"20\"/>", nullptr},
      {"bounding box, shapes in it too, x at its default of -10%",
       "maskUnits=\"objectBoundingBox\" maskContentUnits=\"objectBoundingBox\" width=\"0.5\"",
       "<rect width=\"1\" height=\"1\" fill=\"#fff\"/>",
       "<rect width=\"0.4\" height=\"1\" fill=\"#fff\" x=\"0\" y=\"0\"/>", nullptr},
      {"a region that keeps everything",
       "maskUnits=\"userSpaceOnUse\" x=\"-5\" y=\"-5\" width=\"200\" height=\"200\"",
       "<ellipse cx=\"50\" cy=\"50\" rx=\"40\" ry=\"9\" fill=\"#fff\"/>",
       "<ellipse cx=\"50\" cy=\"50\" rx=\"40\" ry=\"9\" fill=\"#fff\"/>", nullptr},
      {"a circle cut", "maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"50\" height=\"100\"",
       "<circle cx=\"50\" cy=\"50\" r=\"20\" fill=\"white\"/>", nullptr,
       "its region cuts its <circle>, which is not cut here"},
      {"a rotated rect cut",
       "maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"50\" height=\"100\"",
       "<rect width=\"80\" height=\"80\" transform=\"rotate(10)\" fill=\"#fff\"/>", nullptr,
       "its region cuts its <rect>, which is not cut here"},
      {"user space in percent",
       "maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"50%\" height=\"100\"",
       "<rect width=\"80\" height=\"80\" fill=\"#fff\"/>", nullptr,
       "its region's width is not in user units"},
      {"user space in part", "maskUnits=\"userSpaceOnUse\" width=\"50\"",
       "<rect width=\"80\" height=\"80\" fill=\"#fff\"/>", nullptr, "its region's x is not given"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const SvgForConverter out = PrepareSvgForConverter(
        Svg(std::string("<mask id=\"m\" ") + c.region + ">" + c.shapes + "</mask>" + element));
    if (!c.clip) {
      EXPECT_NE(out.refusal.find(c.refusal), std::string::npos) << out.refusal;
      continue;
    }
    ASSERT_TRUE(out.refusal.empty()) << out.refusal;
    EXPECT_EQ(MarksOf(out.text).clipped, std::set<std::string>{"a"});
    std::string clip = out.text.substr(out.text.find("<clipPath id=\"vz-clip-m\""));
    clip = clip.substr(clip.find('>') + 1, clip.find("</clipPath>") - clip.find('>') - 1);
    EXPECT_EQ(With(clip, " xmlns=\"http://www.w3.org/2000/svg\"", ""), c.clip);
  }
  // A region in the element's bounding box is the element's own: two elements, two clips.
  const SvgForConverter two = PrepareSvgForConverter(
      Svg("<mask id=\"m\" width=\"0.5\"><rect width=\"100\" height=\"100\" fill=\"#fff\"/></mask>" +
          element + "<rect id=\"b\" width=\"10\" height=\"10\" mask=\"url(#m)\"/>"));
  ASSERT_TRUE(two.refusal.empty()) << two.refusal;
  EXPECT_EQ(MarksOf(two.text).clipped, (std::set<std::string>{"a", "b"}));
  EXPECT_NE(two.text.find("<clipPath id=\"vz-clip-m-2\""), std::string::npos) << two.text;
}

// A nested viewport clips its content: the <svg> becomes a group of its viewport's transform in a
// group clipped to the viewport, wherever the viewport is plain numbers and no use sizes it.
TEST(SvgDrawn, NestedViewportsClipTheirContent) {
  const struct {
    const char *what;
    const char *svg;
    const char *clip;  // null: unchanged
  } cases[] = {
      {"slice, left aligned",
       "<svg id=\"n\" x=\"10\" y=\"35\" width=\"15\" height=\"30\" viewBox=\"0 0 60 60\" "
       "preserveAspectRatio=\"xMinYMid slice\" fill=\"red\"><rect width=\"30\" "
       "height=\"30\"/></svg>",
       "<rect x=\"10\" y=\"35\" width=\"15\" height=\"30\"/></clipPath><g "
       "clip-path=\"url(#vz-viewport)\"><g id=\"n\" fill=\"red\" transform=\"matrix(0.5 0 0 0.5 "
       "10 35)\"><rect"},
      {"meet, centred",
       "<svg width=\"60px\" height=\"30\" viewBox=\"10,0,30,30\"><rect width=\"9\" "
       "height=\"9\"/></svg>",
       "<rect x=\"0\" y=\"0\" width=\"60\" height=\"30\"/></clipPath><g "
       "clip-path=\"url(#vz-viewport)\"><g transform=\"matrix(1 0 0 1 5 0)\">"},
      {"no viewBox", "<svg x=\"5\" width=\"20\" height=\"10\"><g/></svg>",
       "<rect x=\"5\" y=\"0\" width=\"20\" height=\"10\"/></clipPath><g "
       "clip-path=\"url(#vz-viewport)\"><g transform=\"matrix(1 0 0 1 5 0)\">"},
      {"overflow visible", "<svg width=\"20\" height=\"10\" overflow=\"visible\"><g/></svg>",
       nullptr},
      {"a size in percent", "<svg width=\"50%\" height=\"10\"><g/></svg>", nullptr},
      {"content in percent", "<svg width=\"5\" height=\"10\"><rect width=\"50%\"/></svg>", nullptr},
      {"a clip path of its own",
       "<clipPath id=\"c\"/><svg width=\"5\" height=\"10\" clip-path=\"url(#c)\"><g/></svg>",
       nullptr},
      {"an <svg> inside, sized by it",
       "<svg width=\"5\" height=\"10\"><svg viewBox=\"0 0 1 1\"><g/></svg></svg>", nullptr},
      {"sized by a use",
       "<defs><svg id=\"v\" width=\"20\" height=\"10\"><g/></svg></defs><use "
       "xlink:href=\"#v\" width=\"40\"/>",
       nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const SvgForConverter out = PrepareSvgForConverter(Svg(c.svg));
    ASSERT_TRUE(out.refusal.empty()) << out.refusal;
    EXPECT_EQ(out.changed, c.clip != nullptr);
    if (!c.clip) continue;
    EXPECT_NE(out.text.find(std::string("<clipPath id=\"vz-viewport\">") + c.clip),
              std::string::npos)
        << out.text;
  }
}

// Nothing from outside the file reaches Inkscape: every form of reference is dropped and named;
// data: images and the drawing's own references stay.
TEST(SvgDrawn, ReferencesToOtherFilesAreDroppedAndNamed) {
  const struct {
    const char *what;
    std::string svg;
    const char *named;  // in the entry
  } cases[] = {
      {"<use> by absolute path", Svg("<use xlink:href=\"/abs/other.svg#star\"/>"),
       "<use> \"/abs/other.svg#star\""},
      {"<use> by relative path (SVG 2 href)", Svg("<use href=\"../other.svg#star\"/>"),
       "../other.svg#star"},
      {"<image> by file: URL",
       Svg("<image width=\"5\" height=\"5\" xlink:href=\"file:///x.png\"/>"),
       "<image> \"file:///x.png\""},
      {"gradient template", Svg("<linearGradient id=\"g\" xlink:href=\"o.svg#g\"/>"), "o.svg#g"},
      {"filter image", Svg("<filter id=\"f\"><feImage xlink:href=\"pic.png\"/></filter>"),
       "<feImage> \"pic.png\""},
      {"presentation attribute url()", Svg("<circle r=\"5\" fill=\"url(o.svg#g) red\"/>"),
       "fill=\"url(o.svg#g)\""},
      {"style attribute url()", Svg("<circle r=\"5\" style=\"filter:url('o.svg#f')\"/>"),
       "filter: url(o.svg#f)"},
      {"sheet @import and url()",
       Svg("<style>@import url(o.css); circle{fill:url(o.svg#p)}</style><circle r=\"5\"/>"),
       "@import url(o.css)"},
      {"xml-stylesheet", Svg("", "<?xml-stylesheet href=\"o.css\" type=\"text/css\"?>"),
       "<?xml-stylesheet href=\"o.css\""},
      {"XInclude", Svg("<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"o.svg\"/>"),
       "<include> \"o.svg\""},
      {"external entity", "<!DOCTYPE svg [<!ENTITY e SYSTEM \"o.xml\">]>" + Svg("<g>&e;</g>"),
       "entity \"e\" (\"o.xml\")"},
      {"a drawing inside a data: image",
       Svg("<image width=\"5\" height=\"5\" xlink:href=\"data:image/svg+xml;base64,"
           // <svg xmlns="http://www.w3.org/2000/svg"><use href="o.svg#s"/></svg>
           "PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciPjx1c2UgaHJlZj0iby5zdmcjcyIvPjwvc3Z"
           "nPg==\"/>"),
       "<image> data: drawing's <use> \"o.svg#s\""},
      {"external parameter entity", "<!DOCTYPE svg [<!ENTITY % p SYSTEM \"o.dtd\"> %p;]>" + Svg(""),
       "parameter entity \"p\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const SvgForConverter out = PrepareSvgForConverter(c.svg);
    ASSERT_TRUE(out.refusal.empty()) << out.refusal;
    ASSERT_TRUE(out.changed);
    ASSERT_FALSE(out.outside.empty());
    EXPECT_NE(out.outside[0].find(c.named), std::string::npos) << out.outside[0];
    EXPECT_TRUE(MarksOf(out.text).parsed) << out.text;
    for (const char *gone :
         {"/abs/", "other.svg", "x.png", "o.svg", "o.css", "pic.png", "o.xml", "o.dtd", "SYSTEM"}) {
      EXPECT_EQ(out.text.find(gone), std::string::npos) << gone << " in " << out.text;
    }
  }
  // The result's line names the first few.
  const SvgForConverter three = PrepareSvgForConverter(
      Svg("<use xlink:href=\"a.svg#s\"/><use xlink:href=\"b.svg#s\"/><image xlink:href=\"c.png\"/>"
          "<image xlink:href=\"d.png\"/>"));
  EXPECT_EQ(OutsideReferencesLine(three.outside),
            "Drawn without what the drawing takes from outside its file (4 references): <use> "
            "\"a.svg#s\", <use> \"b.svg#s\", <image> \"c.png\" and 1 more.");
  // Its own references and data: images stay, and so does the standard document type, which no
  // reader loads.
  const std::string own =
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
      "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">" +
      Svg("<defs><circle id=\"c\" r=\"5\"/></defs><use xlink:href=\"#c\"/><image "
          "xlink:href=\"data:image/png;base64,AAAA\"/><image "
          "xlink:href=\"data:image/svg+xml,%3Csvg "
          "xmlns='http://www.w3.org/2000/svg'/%3E\"/><a xlink:href=\"https://example.org\"><rect "
          "width=\"5\" height=\"5\" fill=\"url(#c)\"/></a>");
  EXPECT_FALSE(PrepareSvgForConverter(own).changed);
}

// Whether the element of the id, or one inside it, has an attribute of the value.
bool HoldsValue(const std::string &text, const std::string &id, const std::string &value) {
  bool found = false;
  EachElement(text, [&](xmlNode *n, bool inside) {
    xmlChar *own = xmlGetProp(n, reinterpret_cast<const xmlChar *>("id"));
    inside = inside || (own && id == reinterpret_cast<char *>(own));
    xmlFree(own);
    for (xmlAttr *a = n->properties; inside && a; a = a->next) {
      xmlChar *v = xmlNodeListGetString(n->doc, a->children, 1);
      found = found || (v && value == reinterpret_cast<char *>(v));
      xmlFree(v);
    }
    return inside;
  });
  return found;
}

// Every location a reader of SVG takes from the drawing, in every namespace the drawing can bind
// it to, on every element, and every url() in every place it can stand: what names a file goes
// from what Inkscape reads and is named; a reference of the drawing's own beside it stays, and
// so does a hyperlink's target, which nothing reads (svgshown_test.cpp traces Inkscape reading
// the same family).
TEST(SvgDrawn, NoLocationOutsideTheFileIsHandedOver) {
  size_t checked = 0;
  for (const vztest::LocationDrawing &d : vztest::OutsideLocationFamily("/home/user/bait")) {
    const SvgForConverter out = PrepareSvgForConverter(d.svg);
    ASSERT_TRUE(out.refusal.empty()) << out.refusal;
    ASSERT_TRUE(out.changed);
    ASSERT_TRUE(MarksOf(out.text).parsed) << out.text;
    for (const vztest::LocationCase &c : d.cases) {
      SCOPED_TRACE(c.what);
      const bool named = std::any_of(out.outside.begin(), out.outside.end(), [&](const auto &o) {
        return o.find(c.bait) != std::string::npos;
      });
      EXPECT_EQ(out.text.find(c.bait) != std::string::npos, c.link);
      EXPECT_EQ(named, !c.link);
      EXPECT_TRUE(c.own.empty() || HoldsValue(out.text, c.id, c.own));
      ++checked;
    }
  }
  EXPECT_GT(checked, 600u);
}

// The drawing's XML is read safely: internal entities are written out, a damaged drawing is
// handed over as far as it reads, and what goes past the parser's bounds is refused.
TEST(SvgDrawn, TheXmlIsReadWithinBounds) {
  // An entity that holds an invisible shape: the shape is hidden where the entity stood.
  const SvgForConverter entity = PrepareSvgForConverter(
      "<!DOCTYPE svg [<!ENTITY c '<circle id=\"a\" r=\"5\" opacity=\"0\"/>'>]>" + Svg("&c;&c;"));
  ASSERT_TRUE(entity.refusal.empty()) << entity.refusal;
  EXPECT_EQ(MarksOf(entity.text).hidden, std::set<std::string>{"a"});
  EXPECT_EQ(entity.text.find("&c;"), std::string::npos) << entity.text;
  // Cut short: what reads is handed over, as well-formed XML.
  const SvgForConverter cut = PrepareSvgForConverter(
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"5\" height=\"5\"/><g><path d=\"M0");
  ASSERT_TRUE(cut.refusal.empty()) << cut.refusal;
  EXPECT_TRUE(cut.changed);
  EXPECT_TRUE(MarksOf(cut.text).parsed);
  EXPECT_NE(cut.text.find("<rect"), std::string::npos);
  const struct {
    const char *what;
    std::string svg;
    const char *refusal;
  } refused[] = {
      {"not XML", "garbage", "not an SVG document (line 1: Start tag expected"},
      {"empty", "", "not an SVG document"},
      {"entities that multiply",
       "<!DOCTYPE svg [<!ENTITY a \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
       "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
       "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
       "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f "
       "\"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>" +
           Svg("<text id=\"&f;\">&f;</text>"),
       "Cannot read the drawing ("},
      {"too deep", Svg(Nested(300)), "Cannot read the drawing ("},
      {"too large", std::string(kSvgMaxBytes + 1, ' '), "too large to be read (64 MB"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.what);
    const SvgForConverter out = PrepareSvgForConverter(c.svg);
    EXPECT_NE(out.refusal.find(c.refusal), std::string::npos) << out.refusal;
  }
  // A use that doubles at every step is refused before its copies run away.
  std::string doubling = "<defs><circle id=\"u0\" r=\"1\" opacity=\"0\"/>";
  for (int i = 1; i <= 24; ++i) {
    doubling += "<g id=\"u" + std::to_string(i) + "\"><use xlink:href=\"#u" +
                std::to_string(i - 1) + "\"/><use xlink:href=\"#u" + std::to_string(i - 1) +
                "\"/></g>";
  }
  const SvgForConverter bomb =
      PrepareSvgForConverter(Svg(doubling + "</defs><use xlink:href=\"#u24\"/>"));
  EXPECT_NE(bomb.refusal.find("more than 1000000 times"), std::string::npos) << bomb.refusal;
}

// ---- Style rules ranked as browsers rank them ----

// A selector for the rect of SpecificityDrawing with `ids` ids, `classes` classes and `types`
// types: ids and types on the groups around it, classes on the rect itself.
std::string SelectorOf(int ids, int classes, int types) {
  std::string s;
  for (int k = 0; k < std::max(ids, types - 1); ++k) {
    s += k < types - 1 ? "g" : "";
    s += k < ids ? "#g" + std::to_string(k) + " " : std::string(" ");
  }
  std::string last = types >= 1 ? "rect" : "";
  for (int c = 0; c < classes; ++c) last += ".c" + std::to_string(c);
  return s + (last.empty() ? "*" : last);
}

// The rect under two rules, the first hiding it, the second showing it (by its fill: a rule that
// also matches the groups around it changes nothing the rect does not specify itself).
std::string SpecificityDrawing(const std::string &hiding, const std::string &showing) {
  std::string classes, open, close;
  for (int c = 0; c < 110; ++c) classes += (c ? " c" : "c") + std::to_string(c);
  for (int k = 0; k < 4; ++k) {
    open += "<g id=\"g" + std::to_string(k) + "\">";
    close += "</g>";
  }
  return Svg("<style>" + hiding + " { fill: none } " + showing + " { fill: black }</style>" + open +
             "<rect id=\"r\" class=\"" + classes +
             "\" x=\"10\" y=\"10\" width=\"80\" height=\"80\"/>" + close);
}

// Whether rsvg-convert draws anything of the drawing (its SVG output holds a path); -1 when it
// cannot be run here.
int RsvgDraws(const std::string &svg, const vztest::TempDir &dir) {
  static const std::string program = plat::FindProgram("rsvg-convert");
  if (program.empty()) return -1;
  const std::string in = dir.File("in.svg"), out = dir.File("out.svg");
  std::ofstream(in) << svg;
  std::remove(out.c_str());
  plat::ChildProcess child;
  if (!child.Start(program, {program, "-f", "svg", "-o", out, in})) return -1;
  if (!child.Wait(int64_t{60} * 1000) || child.ExitStatus() != 0) return -1;
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  return text.str().find("<path") != std::string::npos ? 1 : 0;
}

// Specificity is the triple (ids, classes, types) compared in that order: a rule of one id
// outweighs one of any number of classes, one class any number of types, and of equal ones the
// later wins. Over a family of triples, the rect is hidden exactly where the hiding rule ranks
// higher, as rsvg-convert draws it where it can be run.
TEST(SvgDrawn, StyleRulesRankAsBrowsersRankThem) {
  using Triple = std::tuple<int, int, int>;
  std::vector<Triple> triples;
  for (const int ids : {0, 1, 2}) {
    for (const int classes : {0, 1, 11, 101}) {
      for (const int types : {0, 1, 4}) triples.emplace_back(ids, classes, types);
    }
  }
  vztest::TempDir dir;
  std::mt19937 pick(96);
  int checkedWithRsvg = 0;
  for (const Triple &a : triples) {
    for (const Triple &b : triples) {
      const std::string hiding = SelectorOf(std::get<0>(a), std::get<1>(a), std::get<2>(a));
      const std::string showing = SelectorOf(std::get<0>(b), std::get<1>(b), std::get<2>(b));
      SCOPED_TRACE(hiding + " against " + showing);
      const bool hidden = a > b;  // of equal ones the showing rule, the later, wins
      const std::string svg = SpecificityDrawing(hiding, showing);
      const SvgForConverter out = PrepareSvgForConverter(svg);
      ASSERT_TRUE(out.refusal.empty()) << out.refusal;
      EXPECT_EQ(out.hidden > 0, hidden);
      // Another renderer agrees where the weighted sums of old would not, and on a sample.
      const int sumA = 10000 * std::get<0>(a) + 100 * std::get<1>(a) + std::get<2>(a);
      const int sumB = 10000 * std::get<0>(b) + 100 * std::get<1>(b) + std::get<2>(b);
      if (checkedWithRsvg < 40 && ((sumA > sumB) != hidden ? pick() % 4 == 0 : pick() % 64 == 0)) {
        const int drawn = RsvgDraws(svg, dir);
        if (drawn >= 0) {
          EXPECT_EQ(drawn == 0, hidden) << "rsvg-convert";
          ++checkedWithRsvg;
        }
      }
    }
  }
  if (checkedWithRsvg == 0) std::printf("rsvg-convert not found: judged against the rule alone\n");
}

// ---- Selectors matched part by part ----

// A reference matcher that tries every way the parts can lie along the ancestors.
struct RefCompound {
  std::string type, cls;  // empty: any
};
bool RefMatches(xmlNode *n, const std::vector<RefCompound> &parts, const std::string &joins,
                int part) {
  if (!n || n->type != XML_ELEMENT_NODE) return false;
  const RefCompound &c = parts[static_cast<size_t>(part)];
  if (!c.type.empty() && c.type != reinterpret_cast<const char *>(n->name)) return false;
  if (!c.cls.empty()) {
    xmlChar *v = xmlGetProp(n, reinterpret_cast<const xmlChar *>("class"));
    std::istringstream words(v ? reinterpret_cast<char *>(v) : "");
    xmlFree(v);
    bool has = false;
    for (std::string w; words >> w;) has = has || w == c.cls;
    if (!has) return false;
  }
  if (part == 0) return true;
  for (xmlNode *up = n->parent; up && up->type == XML_ELEMENT_NODE; up = up->parent) {
    if (RefMatches(up, parts, joins, part - 1)) return true;
    if (joins[static_cast<size_t>(part - 1)] == '>') return false;
  }
  return false;
}

// Random trees of classed groups with a rect in each, random selectors of descendant and child
// combinators: a rect is hidden (itself, or a group around it) exactly where the reference
// matcher matches the hiding rule's selector. And a selector of 11 descendant combinators over 60
// groups, which tried every way took minutes, is matched at once.
TEST(SvgDrawn, SelectorsMatchAsEveryWayOfTryingThemWould) {
  std::mt19937 random(97);
  const char *classes[] = {"a", "b", "c"};
  for (int round = 0; round < 300; ++round) {
    std::string body;
    int open = 0, rects = 0;
    for (int step = 0; step < 40; ++step) {
      const int what = static_cast<int>(random() % 3);
      if (what == 0 && open < 8) {
        body += std::string("<g class=\"") + classes[random() % 3] + " " + classes[random() % 3] +
                "\">";
        ++open;
      } else if (what == 1 && open > 0) {
        body += "</g>";
        --open;
      } else {
        body += "<rect id=\"r" + std::to_string(rects++) + "\" class=\"" + classes[random() % 3] +
                "\" width=\"5\" height=\"5\"/>";
      }
    }
    while (open-- > 0) body += "</g>";
    std::vector<RefCompound> parts;
    std::string joins, selector;
    const int count = 1 + static_cast<int>(random() % 4);
    for (int p = 0; p < count; ++p) {
      RefCompound c;
      if (p == count - 1) {
        c.type = "rect";
      } else if (random() % 2) {
        c.type = "g";
      }
      if (random() % 2) c.cls = classes[random() % 3];
      std::string text = c.type + (c.cls.empty() ? "" : "." + c.cls);
      if (text.empty()) text = "*";
      if (p > 0) {
        const char join = random() % 2 ? ' ' : '>';
        joins += join;
        selector += join == ' ' ? " " : " > ";
      }
      selector += text;
      parts.push_back(c);
    }
    const std::string svg = Svg("<style>" + selector + " { opacity: 0 }</style><g id=\"top\">" +
                                body + "<path id=\"keep\" d=\"M0 0 L9 9\" stroke=\"black\"/></g>");
    SCOPED_TRACE(selector + " over " + body);
    const SvgForConverter out = PrepareSvgForConverter(svg);
    ASSERT_TRUE(out.refusal.empty()) << out.refusal;
    const std::string shown = out.changed ? out.text : svg;
    xmlDoc *doc = xmlReadMemory(shown.data(), static_cast<int>(shown.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr);
    std::vector<xmlNode *> stack = {xmlDocGetRootElement(doc)};
    while (!stack.empty()) {
      xmlNode *n = stack.back();
      stack.pop_back();
      for (xmlNode *c = n->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
      }
      if (std::string(reinterpret_cast<const char *>(n->name)) != "rect") continue;
      bool hidden = false;
      for (xmlNode *up = n; up && up->type == XML_ELEMENT_NODE; up = up->parent) {
        xmlChar *style = xmlGetProp(up, reinterpret_cast<const xmlChar *>("style"));
        hidden =
            hidden || (style && std::string(reinterpret_cast<char *>(style)).find("display:none") !=
                                    std::string::npos);
        xmlFree(style);
      }
      EXPECT_EQ(hidden, RefMatches(n, parts, joins, count - 1))
          << reinterpret_cast<const char *>(xmlGetProp(n, reinterpret_cast<const xmlChar *>("id")));
    }
    xmlFreeDoc(doc);
  }
  std::string deep = "<style>";
  for (int k = 0; k < 11; ++k) deep += "g ";
  deep += "rect { opacity: 0 }</style>";
  for (int k = 0; k < 60; ++k) deep += "<g>";
  deep += "<rect id=\"r\" width=\"5\" height=\"5\"/>";
  for (int k = 0; k < 60; ++k) deep += "</g>";
  const SvgForConverter out =
      PrepareSvgForConverter(Svg(deep + "<path d=\"M0 0 L9 9\" stroke=\"red\"/>"));
  EXPECT_TRUE(out.refusal.empty()) << out.refusal;
  EXPECT_EQ(MarksOf(out.text).hidden.size(), 1u);
}

// ---- Within the conversion's budget ----

std::string Refs(const std::string &one, int times) {
  std::string all;
  for (int k = 0; k < times; ++k) all += one;
  return all;
}

// Under a conversion's budget, what would pass it is refused before the work, naming the step and
// the bound; what Inkscape cannot bound (a style attribute it reads ever slower, selectors it
// tries every way of, more points than the picture may hold) is refused before it starts; the
// user's abort stops the reading. None of them names a <use> where the drawing has none.
TEST(SvgDrawn, WhatPassesTheBudgetIsRefusedNamingItsStep) {
  std::string groups, nests;
  for (int k = 0; k < 1000; ++k) groups += "<g/>";
  for (int k = 0; k < 100; ++k) nests += Refs("<g>", 9) + "<g/>" + Refs("</g>", 9);
  std::string uses = "<defs><g id=\"l0\"><path d=\"M0 0";
  for (int k = 0; k < 1000; ++k)
    uses += " L" + std::to_string(k % 97) + " " + std::to_string(k % 89);
  uses += "\" stroke=\"black\"/></g>";
  for (int level = 1; level <= 5; ++level) {
    uses += "<g id=\"l" + std::to_string(level) + "\">";
    for (int k = 0; k < 10; ++k)
      uses += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>";
    uses += "</g>";
  }
  uses += "</defs><use xlink:href=\"#l5\"/>";
  std::string rules = "<style>";
  for (int k = 0; k < 500; ++k) rules += ".c" + std::to_string(k) + " g { stroke: red } ";
  rules += "</style><g class=\"c1\">";
  for (int k = 0; k < 50; ++k) {
    rules +=
        "<g class=\"c" + std::to_string(k) + "\"><rect width=\"1\" height=\"1\" stroke=\"black\"/>";
  }
  for (int k = 0; k < 51; ++k) rules += "</g>";
  std::string sheet = "<style>";
  for (int k = 0; k < 20000; ++k) sheet += ".c" + std::to_string(k) + " { stroke: red } ";
  sheet += "</style>";
  for (int k = 0; k < 1000; ++k) {
    sheet +=
        "<rect class=\"c" + std::to_string(k * 7) + "\" width=\"1\" height=\"1\" fill=\"black\"/>";
  }
  std::string deep = "<style>";
  for (int k = 0; k < 30; ++k) deep += "g ";
  deep += "rect { stroke: red }</style>";
  for (int k = 0; k < 60; ++k) deep += "<g>";
  deep += "<rect width=\"5\" height=\"5\" stroke=\"black\"/>";
  for (int k = 0; k < 60; ++k) deep += "</g>";
  std::string text(3000, 'w');
  const std::string wide = "<text>" + Refs("&t;", 2000) + "</text>";
  std::string style = "<path d=\"M0 0 L9 9\" style=\"stroke:black";
  while (style.size() < 70000) style += ";stroke-width:1.5";
  style += "\"/>";
  const struct {
    const char *what;
    std::string svg;
    int64_t work;  // the budget's work and memory
    int64_t bytes;
    bool abort;
    const char *refusal;  // empty: read
  } cases[] = {
      {"entity of 1,000 groups 20 times",
       "<!DOCTYPE svg [<!ENTITY e \"" + groups + "\">]>" + Svg(Refs("&e;", 20)), -1,
       int64_t{256} << 20, false, ""},
      {"entity of nested groups, counted at every depth",
       "<!DOCTYPE svg [<!ENTITY e \"" + nests + "\">]>" + Svg(Refs("&e;", 40)), -1,
       int64_t{64} << 20, false,
       "expanding its entities would take more than the 67,108,864 bytes of memory"},
      {"entity of 1,000 groups 2,000 times",
       "<!DOCTYPE svg [<!ENTITY e \"" + groups + "\">]>" + Svg(Refs("&e;", 2000)), -1,
       int64_t{256} << 20, false,
       "expanding its entities would take more than the 268,435,456 bytes of memory"},
      {"entities within entities, each substitution counted",
       "<!DOCTYPE svg [<!ENTITY e \"" + groups + "\"><!ENTITY f \"" + Refs("&e;", 10) + "\">]>" +
           Svg(Refs("&f;", 5)),
       -1, int64_t{64} << 20, false,
       "expanding its entities would take more than the 67,108,864 bytes of memory"},
      {"wide text of entities", "<!DOCTYPE svg [<!ENTITY t \"" + text + "\">]>" + Svg(wide), -1,
       int64_t{256} << 20, false, "drawing the 96,000,016 points of its shapes"},
      {"uses of a heavy group", Svg(uses), -1, int64_t{256} << 20, false,
       "drawing the 101,700,000 points of its shapes (each copy a <use> makes counted) would "
       "take more than the 268,435,456 bytes of memory"},
      {"uses of a heavy group, no budget", Svg(uses), -1, -1, false, ""},
      {"selectors against elements", Svg(rules), 1'000'000, -1, false,
       "matching its style sheet's selectors against its elements would take more than the "
       "1,000,000 units of work"},
      {"selectors against elements, within", Svg(rules), 100'000'000, -1, false, ""},
      {"Inkscape's matching of every selector on every element", Svg(sheet), -1, -1, false,
       "Inkscape's matching of its 20,000 style sheet selectors against its 1,002 elements would "
       "take more than the half of the 13 s of CPU time (Inkscape's share) a file of"},
      {"Inkscape's matching", Svg(deep), -1, -1, false,
       "Inkscape's matching of its style sheet's selector \"g g g g"},
      {"a style attribute of 70 KB", Svg(style), -1, -1, false,
       "bytes, more than the 65,536 bytes Inkscape reads"},
      {"aborted", Svg(rules), -1, -1, true, "Aborted!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    LCvtCtx ctx;
    ctx.inputBytes = static_cast<int64_t>(c.svg.size());
    SetBudget(ctx, c.work, c.bytes);
    ctx.abortFlag = c.abort;
    const SvgForConverter out = PrepareSvgForConverter(c.svg, &ctx);
    if (*c.refusal == 0) {
      EXPECT_TRUE(out.refusal.empty()) << out.refusal;
    } else {
      EXPECT_NE(out.refusal.find(c.refusal), std::string::npos) << out.refusal;
    }
    EXPECT_EQ(out.refusal.find("<use>") != std::string::npos,
              std::string(c.refusal).find("<use>") != std::string::npos)
        << out.refusal;
  }
}

}  // namespace file_svgdrawn_test
}  // namespace
