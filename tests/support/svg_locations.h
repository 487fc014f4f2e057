// Test support: a generated family of SVG drawings that name files outside themselves in every
// way a reader of SVG takes a location from: href and xlink:href on every element, both present
// with one of them the drawing's own, Inkscape's absref under the usual namespace, another one,
// a prefix never bound and none; url() in the style attribute, in presentation attributes in any
// namespace and in sheets (rules, @import, @font-face, a sheet of another type, one under a
// prefix never bound), in every quoting, case and CSS escape; style-sheet instructions. Each
// drawing comes with the root's namespaces bound the usual way and with none bound.
//
// Every case names a file of its own in the bait folder ("<folder>/b<N>.svg", by absolute path,
// file: URL or a relative path that climbs to the root first, so that it reaches the file from
// wherever the drawing is read); the cases' elements have the id "c<N>".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vztest {

struct LocationCase {
  std::string what;
  std::string bait;  // the file it names: "b<N>.svg"
  std::string id;    // its element's id: "c<N>"
  // A hyperlink's target: the drawing keeps it, no reader follows it.
  bool link = false;
  // Non-empty: the element keeps this reference of its own (the other one, outside, goes).
  std::string own;
};

struct LocationDrawing {
  std::string svg;
  std::vector<LocationCase> cases;
};

namespace svg_locations {

// The attribute forms of a location; %L stands for it. A form needs nothing bound on the root but
// what its own element binds, except the plain prefixes, whose root binding the drawing decides.
struct Form {
  const char *what;
  const char *markup;
  const char *own;  // the reference of its own the element keeps, if any
};
inline const Form kLocationForms[] = {
    {"href", "href=\"%L\"", ""},
    {"xlink:href", "xlink:href=\"%L\"", ""},
    {"xlink:href under another prefix", "xmlns:xl=\"http://www.w3.org/1999/xlink\" xl:href=\"%L\"",
     ""},
    {"xlink:href with xlink bound to another namespace",
     "xmlns:xlink=\"http://example.org/other\" xlink:href=\"%L\"", ""},
    {"href in the SVG namespace", "xmlns:s=\"http://www.w3.org/2000/svg\" s:href=\"%L\"", ""},
    {"href of its own and xlink:href outside", "href=\"#own\" xlink:href=\"%L\"", "#own"},
    {"xlink:href of its own and href outside", "xlink:href=\"#own\" href=\"%L\"", "#own"},
    {"sodipodi:absref", "sodipodi:absref=\"%L\"", ""},
    {"absref under another prefix",
     "xmlns:sp=\"http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd\" sp:absref=\"%L\"", ""},
    {"sodipodi:absref with sodipodi bound to another namespace",
     "xmlns:sodipodi=\"http://example.org/other\" sodipodi:absref=\"%L\"", ""},
    {"absref in no namespace", "absref=\"%L\"", ""},
};

// Elements that carry a location; %A stands for the attributes, %I for the id.
struct Element {
  const char *what;
  const char *markup;
};
inline const Element kElements[] = {
    {"use", "<use id=\"%I\" %A/>"},
    {"image", "<image id=\"%I\" width=\"5\" height=\"5\" %A/>"},
    {"feImage", "<filter id=\"%I\"><feImage %A/></filter>"},
    {"linearGradient", "<linearGradient id=\"%I\" %A/>"},
    {"radialGradient", "<radialGradient id=\"%I\" %A/>"},
    {"pattern", "<pattern id=\"%I\" width=\"5\" height=\"5\" %A/>"},
    {"filter", "<filter id=\"%I\" %A/>"},
    {"textPath", "<text id=\"%I\"><textPath %A>T</textPath></text>"},
    {"tref", "<text id=\"%I\"><tref %A/></text>"},
    {"mpath",
     "<rect id=\"%I\" width=\"5\" height=\"5\"><animateMotion><mpath %A/></animateMotion>"
     "</rect>"},
    {"script", "<script id=\"%I\" %A/>"},
    {"font-face-uri",
     "<font id=\"%I\"><font-face font-family=\"F\"><font-face-src><font-face-uri %A/>"
     "</font-face-src></font-face></font>"},
    {"color-profile", "<color-profile id=\"%I\" name=\"p\" %A/>"},
    {"cursor", "<cursor id=\"%I\" %A/>"},
    {"group", "<g id=\"%I\" %A><rect width=\"5\" height=\"5\"/></g>"},
    {"rect", "<rect id=\"%I\" width=\"5\" height=\"5\" %A/>"},
    {"image under a bound svg prefix",
     "<svg:image xmlns:svg=\"http://www.w3.org/2000/svg\" id=\"%I\" width=\"5\" height=\"5\" %A/>"},
    {"use under an svg prefix never bound", "<svg:use id=\"%I\" %A/>"},
    {"image in another namespace",
     "<o:image xmlns:o=\"http://example.org/other\" id=\"%I\" width=\"5\" height=\"5\" %A/>"},
    {"a link", "<a id=\"%I\" %A><rect width=\"5\" height=\"5\"/></a>"},
    {"a link in another namespace",
     "<o:a xmlns:o=\"http://example.org/other\" id=\"%I\" %A><rect width=\"5\" "
     "height=\"5\"/></o:a>"},
};

// The ways a url() is written; %L stands for the location.
inline const char *const kUrls[] = {
    "url(%L)", "url('%L')", "url(&quot;%L&quot;)", "URL( %L )", "u\\72l(%L)", "url(%E)",
};

// Where a url() is written; %U stands for it, %I for the case's id.
inline const Element kUrlCarriers[] = {
    {"style fill", "<rect id=\"%I\" width=\"5\" height=\"5\" style=\"fill:%U red\"/>"},
    {"style filter", "<rect id=\"%I\" width=\"5\" height=\"5\" style=\"filter:%U\"/>"},
    {"style marker", "<path id=\"%I\" d=\"M0 0H5\" style=\"stroke:red;marker:%U\"/>"},
    {"fill", "<rect id=\"%I\" width=\"5\" height=\"5\" fill=\"%U\"/>"},
    {"stroke", "<rect id=\"%I\" width=\"5\" height=\"5\" stroke=\"%U\"/>"},
    {"clip-path", "<rect id=\"%I\" width=\"5\" height=\"5\" clip-path=\"%U\"/>"},
    {"mask", "<rect id=\"%I\" width=\"5\" height=\"5\" mask=\"%U\"/>"},
    {"marker-end", "<path id=\"%I\" d=\"M0 0H5\" stroke=\"red\" marker-end=\"%U\"/>"},
    {"cursor", "<rect id=\"%I\" width=\"5\" height=\"5\" cursor=\"%U\"/>"},
    {"fill under an svg prefix never bound",
     "<rect id=\"%I\" width=\"5\" height=\"5\" svg:fill=\"%U\"/>"},
    {"fill in the SVG namespace",
     "<rect xmlns:s=\"http://www.w3.org/2000/svg\" id=\"%I\" width=\"5\" height=\"5\" "
     "s:fill=\"%U\"/>"},
    {"a sheet's rule", "<style>#%I{fill:%U}</style><rect id=\"%I\" width=\"5\" height=\"5\"/>"},
    {"a sheet's @import", "<style id=\"%I\">@import %U;</style>"},
    {"a sheet's @font-face", "<style id=\"%I\">@font-face{font-family:F;src:%U}</style>"},
    {"a sheet in CDATA",
     "<style><![CDATA[#%I{stroke:%U}]]></style><rect id=\"%I\" width=\"5\" height=\"5\"/>"},
    {"a sheet of another type",
     "<style type=\"text/other\">@import %U;#%I{fill:%U}</style><rect id=\"%I\" width=\"5\" "
     "height=\"5\"/>"},
    {"a sheet under an svg prefix never bound",
     "<svg:style>@import %U;#%I{fill:%U}</svg:style><rect id=\"%I\" width=\"5\" height=\"5\"/>"},
};

inline std::string With(std::string text, const std::string &key, const std::string &value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

// The case's location of its bait, in the form n picks.
inline std::string Location(const std::string &folder, const std::string &bait, size_t n) {
  const std::string path = folder + "/" + bait;
  switch (n % 3) {
    case 0:
      return path + "#x";
    case 1:
      return "file://" + path;
    default: {
      std::string climb;
      for (int i = 0; i < 24; ++i) climb += "../";
      return climb + path.substr(1);
    }
  }
}

}  // namespace svg_locations

// The family: one drawing of every location form on every element and one of every url() in
// every place, each with the root's usual namespaces bound and with none bound. `folder` is
// absolute.
inline std::vector<LocationDrawing> OutsideLocationFamily(const std::string &folder) {
  using namespace svg_locations;
  std::vector<LocationDrawing> family;
  int number = 0;
  for (const bool bound : {true, false}) {
    const std::string root =
        std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") +
        (bound ? "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                 "xmlns:sodipodi=\"http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd\" "
               : "") +
        "width=\"100\" height=\"100\"><rect id=\"own\" width=\"5\" height=\"5\"/>\n";
    const std::string how = bound ? " (usual namespaces bound)" : " (no namespace bound)";
    LocationDrawing locations{root, {}};
    for (const Element &e : kElements) {
      for (const Form &f : kLocationForms) {
        LocationCase c;
        c.bait = "b" + std::to_string(number) + ".svg";
        c.id = "c" + std::to_string(number);
        c.what = std::string(f.what) + " on " + e.what + how;
        c.link = std::string(e.what).rfind("a link", 0) == 0 &&
                 std::string(f.markup).find("absref") == std::string::npos;
        c.own = f.own;
        const std::string attrs =
            With(f.markup, "%L", Location(folder, c.bait, static_cast<size_t>(number)));
        locations.svg += With(With(e.markup, "%A", attrs), "%I", c.id) + "\n";
        locations.cases.push_back(c);
        ++number;
      }
    }
    // Style-sheet instructions, in the drawing and before it.
    for (const bool before : {true, false}) {
      LocationCase c;
      c.bait = "b" + std::to_string(number) + ".css";
      c.what =
          std::string("<?xml-stylesheet?> ") + (before ? "before the drawing" : "inside it") + how;
      const std::string pi = "<?xml-stylesheet type=\"text/css\" href=\"" +
                             Location(folder, c.bait, static_cast<size_t>(number)) + "\"?>";
      locations.svg = before ? pi + "\n" + locations.svg : locations.svg + pi + "\n";
      locations.cases.push_back(c);
      ++number;
    }
    locations.svg += "</svg>\n";
    family.push_back(std::move(locations));
    LocationDrawing urls{root, {}};
    for (const Element &carrier : kUrlCarriers) {
      for (const char *url : kUrls) {
        LocationCase c;
        c.bait = "b" + std::to_string(number) + ".svg";
        c.id = "c" + std::to_string(number);
        c.what = std::string(url) + " in " + carrier.what + how;
        const std::string location = Location(folder, c.bait, static_cast<size_t>(number));
        // %E: the location with its first character written as a CSS escape.
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\%x ", static_cast<unsigned char>(location[0]));
        const std::string written =
            With(With(url, "%L", location), "%E", escape + location.substr(1));
        urls.svg += With(With(carrier.markup, "%U", written), "%I", c.id) + "\n";
        urls.cases.push_back(c);
        ++number;
      }
    }
    urls.svg += "</svg>\n";
    family.push_back(std::move(urls));
  }
  return family;
}

}  // namespace vztest
