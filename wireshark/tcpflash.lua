-- Wireshark dissector for the board protocol that tcpflash speaks (TCP
-- port 6666, or any port through "Decode As..."): finds the frames in each
-- direction, across segments, removes the stuffing, checks the CRC of
-- application frames and names every frame.
--
-- Load it with "wireshark -X lua_script:tcpflash.lua", or put it in a Lua
-- plugin folder ("tshark -G folders" names them); the Debian package
-- installs it in the global one.
--
-- Works with the Lua of every Wireshark since 3.0 (5.1 to 5.4): no bit
-- operators, plain arithmetic.

-- ---- Constants: as frame/frame_codec.h and protocol/wire_format.h define
-- them (a test compares the two).
local FRAME_START = 0xFE
local FRAME_END = 0xFF
local FRAME_ESCAPE = 0xFD

local APP_QUERY_MODE = 0x02
local APP_START_UPDATE = 0x03
local APP_VERSION = 0x09
local APP_SEQUENCE_AT = 2
local APP_LENGTH_AT = 3
local APP_TAG_AT = 4
local APP_COMMAND_TAG = {0x2D, 0x03, 0x4E, 0x53}
local APP_REPLY_TAG = {0x2D, 0x04, 0x4E, 0x53}
local APP_TAG_SIZE = 4
local APP_COMMAND_AT = 8
local APP_COMMAND_CONTENT_SIZE = 11
local APP_COMMAND_LENGTH = 0x05
local ACK_TYPE = 0x18
local ACK_TYPE_AT = 4
local ACK_STATUS_AT = 5
local STATUS_MODE_AT = 9
local MODE_APPLICATION = 1
local MODE_UPDATELOADER = 2
local APP_VERSION_TEXT_AT = 9
local APP_VERSION_CHARS = 5
local APP_CHECK_BYTES = 2

local LOADER_CLOSE = 0x01
local LOADER_DATA = 0x03
local LOADER_START_FLASH = 0x04
local LOADER_RESET_FLASHDATA = 0x05
local LOADER_DEVICE_STATE = 0x06
local LOADER_DEVICE_RESET = 0x07
local LOADER_SET_OFFSET = 0x08
local LOADER_VERSION = 0x09
local LOADER_LENGTH_AT = 0
local LOADER_COMMAND_AT = 2
local LOADER_PAYLOAD_AT = 3
local LOADER_VERSION_TEXT_AT = 3
local STATE_AT = 3
local STATE_READY = 0x00
-- ---- End of the constants.

local DEFAULT_PORT = 6666
-- Longest raw frame looked for: a full data frame, every byte stuffed, fits.
-- A start marker with no end within this many bytes is noise.
local RAW_FRAME_MAX = 4096

local APP_COMMANDS = {
  [APP_QUERY_MODE] = "mode query",
  [APP_VERSION] = "application version request",
  [APP_START_UPDATE] = "switch to the update loader",
}
local LOADER_COMMANDS = {
  [LOADER_VERSION] = "loader version request",
  [LOADER_RESET_FLASHDATA] = "flash-data reset",
  [LOADER_DATA] = "data",
  [LOADER_SET_OFFSET] = "set offset",
  [LOADER_START_FLASH] = "start flashing",
  [LOADER_DEVICE_STATE] = "state request",
  [LOADER_DEVICE_RESET] = "reset",
  [LOADER_CLOSE] = "close",
}

local proto = Proto("tcpflash", "tcpflash board protocol")

local f = {
  name = ProtoField.string("tcpflash.name", "Frame"),
  direction = ProtoField.string("tcpflash.direction", "Direction"),
  raw_length = ProtoField.uint32("tcpflash.raw_length", "Length on the wire"),
  content = ProtoField.bytes("tcpflash.content", "Content (stuffing removed)"),
  sequence = ProtoField.uint8("tcpflash.sequence", "Sequence number"),
  command = ProtoField.uint8("tcpflash.command", "Command", base.HEX),
  length = ProtoField.uint16("tcpflash.length", "Length"),
  crc = ProtoField.uint16("tcpflash.crc", "CRC", base.HEX),
  crc_ok = ProtoField.bool("tcpflash.crc_ok", "CRC correct"),
  status = ProtoField.uint8("tcpflash.status", "Status", base.HEX),
  mode = ProtoField.uint8("tcpflash.mode", "Mode"),
  version = ProtoField.string("tcpflash.version", "Version"),
  state = ProtoField.uint8("tcpflash.state", "State", base.HEX),
  data_length = ProtoField.uint32("tcpflash.data.length", "Image bytes"),
  data_offset = ProtoField.uint64("tcpflash.data.offset", "Image offset"),
  stray = ProtoField.bytes("tcpflash.stray", "Bytes outside frames"),
}
proto.fields = {f.name, f.direction, f.raw_length, f.content, f.sequence, f.command, f.length,
                f.crc, f.crc_ok, f.status, f.mode, f.version, f.state, f.data_length,
                f.data_offset, f.stray}

local e_bad_crc = ProtoExpert.new("tcpflash.crc_bad", "Wrong CRC", expert.group.CHECKSUM,
                                  expert.severity.ERROR)
local e_bad_frame = ProtoExpert.new("tcpflash.bad_frame", "Malformed frame",
                                    expert.group.MALFORMED, expert.severity.ERROR)
proto.experts = {e_bad_crc, e_bad_frame}

local tcp_stream = Field.new("tcp.stream")

-- Image bytes seen so far per TCP stream and direction, and what each data
-- frame's offset was when first seen: the same on every later dissection.
local image_sent = {}
local data_offsets = {}

local function xor16(a, b)
  local r, bitv = 0, 1
  for _ = 1, 16 do
    if (a % 2) ~= (b % 2) then r = r + bitv end
    a, b, bitv = math.floor(a / 2), math.floor(b / 2), bitv * 2
  end
  return r
end

-- CRC-16/GENIBUS (poly 0x1021, init 0xFFFF, final XOR 0xFFFF) of bytes[from..to].
local function crc16(bytes, from, to)
  local crc = 0xFFFF
  for i = from, to do
    crc = xor16(crc, bytes[i] * 256)
    for _ = 1, 8 do
      if crc >= 0x8000 then
        crc = xor16((crc * 2) % 0x10000, 0x1021)
      else
        crc = (crc * 2) % 0x10000
      end
    end
  end
  return xor16(crc, 0xFFFF)
end

local function text_of(bytes, from, to)
  local chars = {}
  for i = from, to do
    local b = bytes[i]
    if b >= 0x20 and b < 0x7F then
      chars[#chars + 1] = string.char(b)
    else
      chars[#chars + 1] = string.format("\\x%02X", b)
    end
  end
  return table.concat(chars)
end

local function has_tag(c, tag)
  for i = 1, APP_TAG_SIZE do
    if c[APP_TAG_AT + i - 1] ~= tag[i] then return false end
  end
  return true
end

-- c: decoded content, 0-based like the code's decoded indexes; n its length.
-- Returns the frame's name and fills tree.
local function describe(c, n, to_board, tree, pinfo, key)
  local function be16(at) return c[at] * 256 + c[at + 1] end
  local app_frame = n >= 6 and c[0] == 0 and c[1] == 0 and c[APP_LENGTH_AT] + 6 == n
  if app_frame then
    tree:add(f.sequence, c[APP_SEQUENCE_AT])
    local stored = be16(n - 2)
    local ok = crc16(c, 0, n - 3) == stored
    local crc_item = tree:add(f.crc, stored)
    tree:add(f.crc_ok, ok)
    if not ok then crc_item:add_proto_expert_info(e_bad_crc) end
    local name
    if to_board and n == APP_COMMAND_CONTENT_SIZE and c[APP_LENGTH_AT] == APP_COMMAND_LENGTH
        and has_tag(c, APP_COMMAND_TAG) then
      tree:add(f.command, c[APP_COMMAND_AT])
      name = APP_COMMANDS[c[APP_COMMAND_AT]] or
             string.format("application command 0x%02X", c[APP_COMMAND_AT])
    elseif not to_board and c[ACK_TYPE_AT] == ACK_TYPE then
      tree:add(f.status, c[ACK_STATUS_AT])
      name = c[ACK_STATUS_AT] == 0 and "acknowledgement (accepted)" or
             string.format("acknowledgement (refused, status 0x%02X)", c[ACK_STATUS_AT])
    elseif not to_board and n > APP_COMMAND_AT and has_tag(c, APP_REPLY_TAG) then
      local command = c[APP_COMMAND_AT]
      tree:add(f.command, command)
      if command == APP_QUERY_MODE and n > STATUS_MODE_AT + 1 then
        local mode = c[STATUS_MODE_AT]
        tree:add(f.mode, mode)
        local what = mode == MODE_APPLICATION and "application" or
                     mode == MODE_UPDATELOADER and "update loader" or "unknown"
        name = string.format("mode reply: %d (%s)", mode, what)
      elseif command == APP_VERSION and n >= APP_VERSION_TEXT_AT + APP_CHECK_BYTES then
        -- A short reply carries fewer characters: never its check bytes.
        local chars = math.min(n - APP_CHECK_BYTES - APP_VERSION_TEXT_AT, APP_VERSION_CHARS)
        local version = text_of(c, APP_VERSION_TEXT_AT, APP_VERSION_TEXT_AT + chars - 1)
        tree:add(f.version, version)
        name = "application version reply: " .. version
      else
        name = string.format("application reply 0x%02X", command)
      end
    else
      name = to_board and "unknown application frame" or "unknown application reply"
    end
    if not ok then name = name .. " [wrong CRC]" end
    return name
  end
  if n >= LOADER_PAYLOAD_AT and be16(LOADER_LENGTH_AT) == n - 2 then
    local command = c[LOADER_COMMAND_AT]
    tree:add(f.length, be16(LOADER_LENGTH_AT))
    tree:add(f.command, command)
    if to_board then
      if command == LOADER_DATA then
        local bytes = n - LOADER_PAYLOAD_AT
        local offset = data_offsets[key]
        if offset == nil then
          local stream = key:match("^([^:]*):")
          offset = image_sent[stream] or 0
          image_sent[stream] = offset + bytes
          data_offsets[key] = offset
        end
        tree:add(f.data_length, bytes)
        tree:add(f.data_offset, UInt64(offset))
        return string.format("data: %d bytes at offset %d", bytes, offset)
      end
      return LOADER_COMMANDS[command] or string.format("loader command 0x%02X", command)
    end
    if command == LOADER_VERSION then
      local version = text_of(c, LOADER_VERSION_TEXT_AT, n - 1)
      tree:add(f.version, version)
      return "loader version reply: " .. version
    elseif command == LOADER_DEVICE_STATE and n > STATE_AT then
      local state = c[STATE_AT]
      tree:add(f.state, state)
      return state == STATE_READY and "state reply: ready" or
             string.format("state reply: busy (0x%02X)", state)
    elseif command == LOADER_DEVICE_RESET and n > ACK_STATUS_AT then
      tree:add(f.status, c[ACK_STATUS_AT])
      return c[ACK_TYPE_AT] == ACK_TYPE and c[ACK_STATUS_AT] == 0 and "reset reply (accepted)" or
             string.format("reset reply (status 0x%02X)", c[ACK_STATUS_AT])
    end
    return string.format("loader reply 0x%02X", command)
  end
  return to_board and "unknown frame" or "unknown reply"
end

function proto.dissector(tvb, pinfo, tree)
  local len = tvb:len()
  if len == 0 then return 0 end
  local board_port = pinfo.match_uint
  if board_port == nil or board_port == 0 then board_port = DEFAULT_PORT end
  local to_board = pinfo.dst_port == board_port
  local stream = tostring(tcp_stream() or "?") .. (to_board and ">" or "<")
  local names = {}
  local index = 0
  local at = 0
  local subtree = nil
  local function top()
    if subtree == nil then
      subtree = tree:add(proto, tvb())
      subtree:add(f.direction, to_board and "tool to board" or "board to tool")
    end
    return subtree
  end
  while at < len do
    -- Hunt for the start marker; what lies before it is noise.
    local start = at
    while start < len and tvb(start, 1):uint() ~= FRAME_START do start = start + 1 end
    if start > at then top():add(f.stray, tvb(at, start - at)) end
    if start >= len then break end
    local stop = start + 1
    local restart = nil
    while stop < len do
      local b = tvb(stop, 1):uint()
      if b == FRAME_END then break end
      if b == FRAME_START then restart = stop break end
      stop = stop + 1
    end
    if restart ~= nil then
      -- A start marker inside a frame: the frame so far is cut short.
      local item = top():add(proto, tvb(start, restart - start), "Frame cut short")
      item:add_proto_expert_info(e_bad_frame)
      at = restart
    elseif stop >= len then
      if len - start < RAW_FRAME_MAX then
        -- The frame goes on in the next segment.
        pinfo.desegment_offset = start
        pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
        break
      end
      top():add(f.stray, tvb(start, len - start))
      at = len
    else
      -- Undo the stuffing.
      local c, n, bad = {}, 0, false
      local i = start + 1
      while i < stop do
        local b = tvb(i, 1):uint()
        if b == FRAME_ESCAPE then
          local code = i + 1 < stop and tvb(i + 1, 1):uint() or 0xFF
          if code > 2 then bad = true break end
          b = FRAME_ESCAPE + code
          i = i + 1
        end
        c[n] = b
        n = n + 1
        i = i + 1
      end
      index = index + 1
      local range = tvb(start, stop - start + 1)
      local item = top():add(proto, range, "Frame")
      item:add(f.raw_length, stop - start + 1)
      local name
      if bad then
        name = "bad escape"
        item:add_proto_expert_info(e_bad_frame)
      else
        local bytes = ByteArray.new()
        bytes:set_size(n)
        for k = 0, n - 1 do bytes:set_index(k, c[k]) end
        item:add(f.content, bytes:tvb("Decoded frame")())
        name = describe(c, n, to_board, item, pinfo, stream .. ":" .. pinfo.number .. ":" .. index)
      end
      item:add(f.name, name)
      item:set_text("Frame: " .. name)
      names[#names + 1] = name
      at = stop + 1
    end
  end
  if #names > 0 then
    pinfo.cols.protocol = "tcpflash"
    pinfo.cols.info = table.concat(names, ", ")
  end
  return len
end

local tcp_port = DissectorTable.get("tcp.port")
tcp_port:add(DEFAULT_PORT, proto)
if tcp_port.add_for_decode_as then tcp_port:add_for_decode_as(proto) end
