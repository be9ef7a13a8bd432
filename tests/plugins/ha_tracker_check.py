"""Checks a discovery message of an MQTT device tracker against the hub's documented schema
(the configuration variables of its MQTT device tracker and of discovery's device block),
and the attributes messages that give the tracker its position.

Usage: ha_tracker_check.py CONFIG [ATTRIBUTES...]: CONFIG and each ATTRIBUTES are JSON texts.
Exits 1 with a message on the first departure from the schema; otherwise prints the
config's fields as name=value lines (nested ones as device.name, availability.0.topic)."""
import json
import sys

# The documented configuration variables, with the JSON types each takes.
TRACKER = {
    "availability": list, "availability_mode": str, "availability_template": str,
    "availability_topic": str, "default_entity_id": str, "device": dict,
    "enabled_by_default": bool, "encoding": str, "entity_category": str,
    "entity_picture": str, "icon": str, "json_attributes_template": str,
    "json_attributes_topic": str, "name": (str, type(None)), "object_id": str, "origin": dict,
    "payload_available": str, "payload_home": str, "payload_not_available": str,
    "payload_not_home": str, "payload_reset": str, "platform": str, "qos": int,
    "source_type": str, "state_topic": str, "unique_id": str, "value_template": str,
}
AVAILABILITY = {"topic": str, "payload_available": str, "payload_not_available": str,
                "value_template": str}
DEVICE = {
    "configuration_url": str, "connections": list, "hw_version": str, "identifiers": list,
    "manufacturer": str, "model": str, "model_id": str, "name": str, "serial_number": str,
    "suggested_area": str, "sw_version": str, "via_device": str,
}
SOURCE_TYPES = {"gps", "router", "bluetooth", "bluetooth_le"}


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def check_fields(what, value, schema):
    for key, item in value.items():
        if key not in schema:
            fail(f"{what}: {key} is not a documented variable")
        if not isinstance(item, schema[key]) or (schema[key] is int and isinstance(item, bool)):
            fail(f"{what}: {key} has the wrong type: {item!r}")


def check_topic(what, topic):
    if not topic or "+" in topic or "#" in topic or "\0" in topic:
        fail(f"{what}: not a topic one can publish to: {topic!r}")


def check_config(config):
    if not isinstance(config, dict):
        fail("config: not an object")
    check_fields("config", config, TRACKER)
    if "state_topic" not in config and "json_attributes_topic" not in config:
        fail("config: neither state_topic nor json_attributes_topic")
    for key in ("state_topic", "json_attributes_topic", "availability_topic"):
        if key in config:
            check_topic(key, config[key])
    if "availability" in config and "availability_topic" in config:
        fail("config: availability and availability_topic together")
    for i, entry in enumerate(config.get("availability", [])):
        if not isinstance(entry, dict) or "topic" not in entry:
            fail(f"availability.{i}: no topic")
        check_fields(f"availability.{i}", entry, AVAILABILITY)
        check_topic(f"availability.{i}", entry["topic"])
    if config.get("availability_mode", "latest") not in ("all", "any", "latest"):
        fail(f"config: availability_mode {config['availability_mode']!r}")
    if config.get("source_type", "gps") not in SOURCE_TYPES:
        fail(f"config: source_type {config['source_type']!r}")
    if "device" in config:
        if "unique_id" not in config:
            fail("config: a device block needs a unique_id")
        device = config["device"]
        check_fields("device", device, DEVICE)
        if not device.get("identifiers") and not device.get("connections"):
            fail("device: neither identifiers nor connections")


def check_attributes(text):
    attributes = json.loads(text)
    for key in ("latitude", "longitude"):
        if not isinstance(attributes.get(key), (int, float)):
            fail(f"attributes: {key} missing or not a number: {text}")
    if not -90 <= attributes["latitude"] <= 90 or not -180 <= attributes["longitude"] <= 180:
        fail(f"attributes: position out of range: {text}")
    if "gps_accuracy" in attributes and not (
            isinstance(attributes["gps_accuracy"], (int, float)) and attributes["gps_accuracy"] > 0):
        fail(f"attributes: gps_accuracy must be a positive number: {text}")


def flatten(prefix, value):
    if isinstance(value, dict):
        for key, item in value.items():
            yield from flatten(f"{prefix}{key}.", item)
    elif isinstance(value, list):
        for i, item in enumerate(value):
            yield from flatten(f"{prefix}{i}.", item)
    else:
        yield prefix[:-1], "null" if value is None else value


def main(args):
    if not args:
        fail(__doc__)
    try:
        config = json.loads(args[0])
    except ValueError as error:
        fail(f"config: not JSON: {error}")
    check_config(config)
    for text in args[1:]:
        try:
            check_attributes(text)
        except ValueError as error:
            fail(f"attributes: not JSON: {error}")
    for name, value in flatten("", config):
        print(f"{name}={value}")


if __name__ == "__main__":
    main(sys.argv[1:])
