"""Checks that a file is a GPX 1.0 track as the recorder writes it and prints its points.

Usage: gpx_check.py FILE. Exits 1 with a message when the file does not parse or does not
have the shape of the GPX 1.0 schema (gpx > trk > trkseg > trkpt with lat and lon, the point's
children in schema order); otherwise prints one line per point:
lat lon ele time course speed sat hdop (a missing child as "-")."""
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.topografix.com/GPX/1/0}"
# The children of a trkpt that the recorder writes, in the schema's sequence order.
POINT_CHILDREN = ["ele", "time", "course", "speed", "sat", "hdop"]


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        fail(f"not XML: {error}")
    if root.tag != NS + "gpx" or root.get("version") != "1.0" or not root.get("creator"):
        fail(f"not a GPX 1.0 document: {root.tag} {root.attrib}")
    order = [child.tag for child in root]
    if order != [NS + "time", NS + "trk"]:
        fail(f"gpx children: {order}")
    trk = root.find(NS + "trk")
    if [child.tag for child in trk] != [NS + "name", NS + "trkseg"]:
        fail("trk children")
    for point in trk.find(NS + "trkseg"):
        if point.tag != NS + "trkpt":
            fail(f"trkseg child {point.tag}")
        lat, lon = float(point.get("lat")), float(point.get("lon"))
        if not (-90 <= lat <= 90 and -180 <= lon <= 180):
            fail("coordinates out of range")
        tags = [child.tag[len(NS):] for child in point]
        if tags != [t for t in POINT_CHILDREN if t in tags] or len(set(tags)) != len(tags):
            fail(f"trkpt children out of order: {tags}")
        values = {child.tag[len(NS):]: child.text for child in point}
        course = values.get("course")
        if course is not None and not 0 <= float(course) < 360:
            fail("course out of range")
        print(" ".join([point.get("lat"), point.get("lon")] +
                       [values.get(t, "-") for t in POINT_CHILDREN]))


if __name__ == "__main__":
    main(sys.argv[1])
