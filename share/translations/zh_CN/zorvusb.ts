<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>Zorvane EVK Firmware Downloader</source>
        <translation>Zorvane EVK 固件下载器</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Zorvane EVK Firmware Downloader&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Zorvane EVK 固件下载器&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;About ZorvUSB&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;关于 ZorvUSB&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;Language:&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;语言：&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>choose UI language</source>
        <translation>选择界面语言</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;Log Level:&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;日志级别：&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Log level&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;日志级别&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Warn</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>注意</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>调试</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Clear the log output below.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;清除下方的日志输出。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Log&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;日志&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Firmware Program Parameters&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;固件烧录参数&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Firmware Program Parameters(HEX)&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;固件烧录参数（十六进制）&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>CMD0</source>
        <translation>CMD0</translation>
    </message>
    <message>
        <source>CMD1</source>
        <translation>CMD1</translation>
    </message>
    <message>
        <source>CMD2</source>
        <translation>CMD2</translation>
    </message>
    <message>
        <source>CMD3</source>
        <translation>CMD3</translation>
    </message>
    <message>
        <source>CMD4</source>
        <translation>CMD4</translation>
    </message>
    <message>
        <source>CMD5</source>
        <translation>CMD5</translation>
    </message>
    <message>
        <source>CMD6</source>
        <translation>CMD6</translation>
    </message>
    <message>
        <source>CMD7</source>
        <translation>CMD7</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Zorvane Development Boards List&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Zorvane 开发板列表&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Zorvane development boards list</source>
        <translation>Zorvane 开发板列表</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;Board&apos;s Config:&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;开发板配置：&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Clean board configuration file list.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;清空开发板配置文件列表。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Find board configuration file.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;查找开发板配置文件。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;Firmware:&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;固件：&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Clear the file selection list.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;清空文件选择列表。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Find firmware files from file system.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;从文件系统中查找固件文件。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Firmware memory offset, DRAM_START_ADDRESS + offset is the address this firmware will be loaded into.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;固件内存偏移量，固件将被加载到地址 DRAM_START_ADDRESS + 偏移量处。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Board filter, select the boards type that you want to see in the camera list.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;开发板筛选，选择要在开发板列表中显示的开发板类型。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Verify firmware programming result.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;校验固件烧录结果。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Verify</source>
        <translation>校验</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Read PTB partition during firmware programming.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;烧录固件时读取 PTB 分区。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Read PTB</source>
        <translation>读取 PTB</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Start to download firmware to development board.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;开始将固件下载到开发板。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Board Infomation&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;开发板信息&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>序列号</translation>
    </message>
    <message>
        <source>Serial Number Not Set</source>
        <translation>未设置序列号</translation>
    </message>
    <message>
        <source>Device Node</source>
        <translation>设备节点</translation>
    </message>
    <message>
        <source>Deivce Node: Unknown</source>
        <translation>设备节点：未知</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;MAC Address&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;MAC 地址&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>ETH0</source>
        <translation>ETH0</translation>
    </message>
    <message>
        <source>ETH0: Unknown</source>
        <translation>ETH0：未知</translation>
    </message>
    <message>
        <source>ETH1</source>
        <translation>ETH1</translation>
    </message>
    <message>
        <source>ETH1: Unknown</source>
        <translation>ETH1：未知</translation>
    </message>
    <message>
        <source>WiFi0</source>
        <translation>WiFi0</translation>
    </message>
    <message>
        <source>WiFi0: Unknown</source>
        <translation>WiFi0：未知</translation>
    </message>
    <message>
        <source>WiFi1</source>
        <translation>WiFi1</translation>
    </message>
    <message>
        <source>WiFi1: Unknown</source>
        <translation>WiFi1：未知</translation>
    </message>
    <message>
        <source>USB0</source>
        <translation>USB0</translation>
    </message>
    <message>
        <source>USB0: Unknown</source>
        <translation>USB0：未知</translation>
    </message>
    <message>
        <source>USB1</source>
        <translation>USB1</translation>
    </message>
    <message>
        <source>USB1: Unknown</source>
        <translation>USB1：未知</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>&amp;Close</source>
        <translation>关闭(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>确定(&amp;O)</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>取消(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>是(&amp;Y)</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>否(&amp;N)</translation>
    </message>
</context>
<context>
    <name>VersionDialog</name>
    <message>
        <source>&lt;p&gt;Firmware downloader for Zorvane development boards.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Zorvane 开发板固件下载器。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Based on &lt;b&gt;Qt %1&lt;/b&gt;&lt;br/&gt;</source>
        <translation>基于 &lt;b&gt;Qt %1&lt;/b&gt;&lt;br/&gt;</translation>
    </message>
    <message>
        <source>&lt;br/&gt;Built by &lt;b&gt;%1&lt;/b&gt;&lt;br/&gt;</source>
        <translation>&lt;br/&gt;编译器：&lt;b&gt;%1&lt;/b&gt;&lt;br/&gt;</translation>
    </message>
    <message>
        <source>&lt;br/&gt;Built on &lt;b&gt;%1 at %2&lt;/b&gt;&lt;br/&gt;</source>
        <translation>&lt;br/&gt;构建于 &lt;b&gt;%1 %2&lt;/b&gt;&lt;br/&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;Copyright (C) Zorvane. All rights reserved.&lt;/p&gt;&lt;p&gt;The program is provided AS IS with NO WARRANTY OF ANY KIND.&lt;/p&gt;</source>
        <translation>&lt;p&gt;版权所有 (C) Zorvane。保留所有权利。&lt;/p&gt;&lt;p&gt;本程序按“原样”提供，不提供任何形式的担保。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>关于 %1</translation>
    </message>
</context>
<context>
    <name>ZorbootWizard</name>
    <message>
        <source>Zorboot Wizard</source>
        <translation>Zorboot 向导</translation>
    </message>
    <message>
        <source>Read Memory</source>
        <translation>读取内存</translation>
    </message>
    <message>
        <source>Test Memory</source>
        <translation>测试内存</translation>
    </message>
    <message>
        <source>Address: </source>
        <translation>地址：</translation>
    </message>
    <message>
        <source>Length: </source>
        <translation>长度：</translation>
    </message>
    <message>
        <source>Bytes</source>
        <translation>字节</translation>
    </message>
    <message>
        <source>Rounds: </source>
        <translation>轮数：</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>Interval: </source>
        <translation>间隔：</translation>
    </message>
    <message>
        <source>500</source>
        <translation>500</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>毫秒</translation>
    </message>
    <message>
        <source>Read BST</source>
        <translation>读取 BST</translation>
    </message>
    <message>
        <source>Read BLD</source>
        <translation>读取 BLD</translation>
    </message>
    <message>
        <source>Read PRI</source>
        <translation>读取 PRI</translation>
    </message>
    <message>
        <source>Read RMD</source>
        <translation>读取 RMD</translation>
    </message>
    <message>
        <source>Read ROM</source>
        <translation>读取 ROM</translation>
    </message>
    <message>
        <source>Read DSP</source>
        <translation>读取 DSP</translation>
    </message>
    <message>
        <source>Read PTB</source>
        <translation>读取 PTB</translation>
    </message>
    <message>
        <source>Boot Loader: </source>
        <translation>引导加载程序：</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>Save Location: </source>
        <translation>保存位置：</translation>
    </message>
</context>
<context>
    <name>ZorvElf</name>
    <message>
        <source>Failed loading file %1</source>
        <translation>加载文件 %1 失败</translation>
    </message>
    <message>
        <source>Currently ARM ELF64 is not supported!</source>
        <translation>目前不支持 ARM ELF64！</translation>
    </message>
    <message>
        <source>Only ARM ELF32 is supported!</source>
        <translation>仅支持 ARM ELF32！</translation>
    </message>
</context>
<context>
    <name>ZorvElfReader</name>
    <message>
        <source>Failed to create folder %1!</source>
        <translation>创建文件夹 %1 失败！</translation>
    </message>
    <message>
        <source>%1: Segment[%2] loads at 0x%3 to 0x%4, overlapping Segment[%5] at 0x%6 to 0x%7!</source>
        <translation>%1：段[%2] 的加载地址 0x%3 至 0x%4 与段[%5] 的 0x%6 至 0x%7 重叠！</translation>
    </message>
    <message>
        <source>%1: the image from 0x%2 to 0x%3 is more than a board can take (0x%4 bytes at most)!</source>
        <translation>%1：映像从 0x%2 到 0x%3，超出开发板所能容纳的大小（最多 0x%4 字节）！</translation>
    </message>
    <message>
        <source>%1: Section[%2] &quot;%3&quot; at 0x%4 has its bytes at file offset 0x%5 to 0x%6, outside every loadable segment!</source>
        <translation>%1：节[%2] “%3”（地址 0x%4）的数据位于文件偏移 0x%5 至 0x%6，不在任何可加载段内！</translation>
    </message>
    <message>
        <source>%1 is not ARM ELF!</source>
        <translation>%1 不是 ARM ELF 文件！</translation>
    </message>
    <message>
        <source>Failed to open %1 for writing!</source>
        <translation>无法打开 %1 进行写入！</translation>
    </message>
    <message>
        <source>Padding %1 bytes!</source>
        <translation>填充 %1 个字节！</translation>
    </message>
    <message>
        <source>Failed writing %1</source>
        <translation>写入 %1 失败</translation>
    </message>
</context>
<context>
    <name>ZorvUSB</name>
    <message>
        <source>&lt;b&gt;Cannot close the program while downloading firmware!&lt;/b&gt;</source>
        <translation>&lt;b&gt;正在下载固件，无法关闭程序！&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Invalid firmware start offset: 0x%1! This value should be greater than or equal to 0x%2!</source>
        <translation>固件起始偏移量无效：0x%1！该值应大于或等于 0x%2！</translation>
    </message>
    <message>
        <source>Invalid firmware start offset: 0x%1! This value should be aligned with 4!</source>
        <translation>固件起始偏移量无效：0x%1！该值应按 4 字节对齐！</translation>
    </message>
    <message>
        <source>%1 left the bus while the wizard was open; nothing is started for it.</source>
        <translation>向导打开期间 %1 已从总线断开，不会为其启动任何操作。</translation>
    </message>
    <message>
        <source>Choose Firmware for board %1</source>
        <translation>为开发板 %1 选择固件</translation>
    </message>
    <message>
        <source>*.bin(*.bin);;*.elf(*.elf);;*.out(*.out);;*.bin, *.elf, *.out(*.bin *.elf *.out)</source>
        <translation>*.bin(*.bin);;*.elf(*.elf);;*.out(*.out);;*.bin, *.elf, *.out(*.bin *.elf *.out)</translation>
    </message>
    <message>
        <source>Choose %1 Board Configuration File</source>
        <translation>选择 %1 开发板配置文件</translation>
    </message>
    <message>
        <source>*.kvd(*.kvd);;*.*(*)</source>
        <translation>*.kvd(*.kvd);;*.*(*)</translation>
    </message>
    <message>
        <source>%1 restarted to go on with its download, but its board kind is %2: choose %2 and download again to program it.</source>
        <translation>%1 已重新启动以继续其下载，但其开发板类型为 %2：请选择 %2 并再次下载以烧录它。</translation>
    </message>
    <message>
        <source>A board command is running. Stop it and close the program?</source>
        <translation>开发板命令正在运行。要停止它并关闭程序吗？</translation>
    </message>
    <message>
        <source>the length is 0</source>
        <translation>长度为 0</translation>
    </message>
    <message>
        <source>the address is empty</source>
        <translation>地址为空</translation>
    </message>
    <message>
        <source>the address is empty and the length is 0</source>
        <translation>地址为空且长度为 0</translation>
    </message>
    <message>
        <source>The memory read is not started: %1!</source>
        <translation>未启动内存读取：%1！</translation>
    </message>
    <message>
        <source>The memory test is not started: %1!</source>
        <translation>未启动内存测试：%1！</translation>
    </message>
    <message>
        <source>the rounds are empty</source>
        <translation>轮数为空</translation>
    </message>
    <message>
        <source>%1, and the rounds are empty</source>
        <translation>%1，且轮数为空</translation>
    </message>
    <message>
        <source>%1 restarted to go on with its download, but no firmware is chosen: choose one and download again to program it.</source>
        <translation>%1 已重新启动以继续其下载，但未选择固件：请选择一个固件并再次下载以烧录它。</translation>
    </message>
    <message>
        <source>The automatic download of %1 waits for the board commands to end.</source>
        <translation>%1 的自动下载正在等待开发板命令结束。</translation>
    </message>
    <message>
        <source>Invalid firmware start offset: 0x%1! With the DRAM start 0x%2, this value should be less than or equal to 0x%3!</source>
        <translation>固件起始偏移量无效：0x%1！DRAM 起始地址为 0x%2 时，该值应小于或等于 0x%3！</translation>
    </message>
    <message>
        <source>%1 bytes from 0x%2 pass the end of the 4 GiB address space</source>
        <translation>从 0x%2 起的 %1 字节超出了 4 GiB 地址空间的末尾</translation>
    </message>
    <message>
        <source>0x%1 lies below the DRAM start 0x%2</source>
        <translation>0x%1 低于 DRAM 起始地址 0x%2</translation>
    </message>
    <message>
        <source>Nothing is read: the save location is empty!</source>
        <translation>未读取任何数据：保存位置为空！</translation>
    </message>
    <message>
        <source>%1 restarted to go on with its download, but the running download has no firmware: press Download when it has ended to program it.</source>
        <translation>%1 已重新启动以继续其下载，但正在运行的下载没有固件：请在其结束后按下载按钮以烧录它。</translation>
    </message>
    <message>
        <source>the board kind of %1 is unknown, so is its DRAM start</source>
        <translation>%1 的开发板类型未知，其 DRAM 起始地址也就未知</translation>
    </message>
    <message>
        <source>%1 is left out of the download: its board kind is unknown, so are its DRAM start and the addresses of its records!</source>
        <translation>%1 未加入下载：其开发板类型未知，其 DRAM 起始地址和记录地址也就未知！</translation>
    </message>
    <message>
        <source>%1 is in its boot loader with board id %2, that of board kind %3, while the download waits for its %4 boards back from their DRAM initialisation: a board whose boot loader reports an id that its board kind does not have is not programmed!</source>
        <translation>%1 处于其引导加载程序中，开发板 ID 为 %2，即开发板类型 %3 的 ID，而本次下载正在等待其 %4 开发板在 DRAM 初始化后回来：引导加载程序报告的 ID 不属于其开发板类型的开发板不会被烧录！</translation>
    </message>
    <message>
        <source>%1 is in its boot loader with board id %2, which no board kind has, while the download waits for its %3 boards back from their DRAM initialisation: a board whose boot loader reports an id that its board kind does not have is not programmed!</source>
        <translation>%1 处于其引导加载程序中，开发板 ID 为 %2，没有任何开发板类型使用此 ID，而本次下载正在等待其 %3 开发板在 DRAM 初始化后回来：引导加载程序报告的 ID 不属于其开发板类型的开发板不会被烧录！</translation>
    </message>
    <message>
        <source>%1 board(s) were not seen back in their boot loader as %2 boards after DRAM initialisation; their firmware download is given up!</source>
        <translation>%1 块开发板在 DRAM 初始化后未以 %2 开发板的身份回到其引导加载程序，已放弃为其下载固件！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbDataModel</name>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>就绪</translation>
    </message>
    <message>
        <source>Preparing</source>
        <translation>准备中</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>下载中</translation>
    </message>
    <message>
        <source>Programming</source>
        <translation>烧录中</translation>
    </message>
    <message>
        <source>Transferring</source>
        <translation>传输中</translation>
    </message>
    <message>
        <source>Waiting for validation</source>
        <translation>等待校验</translation>
    </message>
    <message>
        <source>Waiting for reboot</source>
        <translation>等待重启</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Failed to verify</source>
        <translation>校验失败</translation>
    </message>
    <message>
        <source>Failed to reboot</source>
        <translation>重启失败</translation>
    </message>
    <message>
        <source>Start loading DRAM</source>
        <translation>开始加载 DRAM</translation>
    </message>
    <message>
        <source>Loading DRAM Done</source>
        <translation>DRAM 加载完成</translation>
    </message>
    <message>
        <source>Start loading HAL</source>
        <translation>开始加载 HAL</translation>
    </message>
    <message>
        <source>Loading HAL Done</source>
        <translation>HAL 加载完成</translation>
    </message>
    <message>
        <source>Start loading BLD</source>
        <translation>开始加载 BLD</translation>
    </message>
    <message>
        <source>Init Board Done</source>
        <translation>开发板初始化完成</translation>
    </message>
    <message>
        <source>Ready to Receive</source>
        <translation>准备接收</translation>
    </message>
    <message>
        <source>USB</source>
        <translation>USB</translation>
    </message>
    <message>
        <source>Zorboot</source>
        <translation>Zorboot</translation>
    </message>
    <message>
        <source>HAL file is %1, BLD is %2!</source>
        <translation>HAL 文件为 %1，BLD 为 %2！</translation>
    </message>
    <message>
        <source>%1&apos;s DRAM start address is 0x%2, memfwprog addr is 0x%3</source>
        <translation>%1 的 DRAM 起始地址为 0x%2，memfwprog 地址为 0x%3</translation>
    </message>
    <message>
        <source>USB device: %1 has been added already</source>
        <translation>USB 设备 %1 已添加</translation>
    </message>
    <message>
        <source>Found new Zorv USB device: %1</source>
        <translation>发现新的 Zorv USB 设备：%1</translation>
    </message>
    <message>
        <source>Received zorv_usb_found signal, but %1 is not found!</source>
        <translation>收到 zorv_usb_found 信号，但找不到 %1！</translation>
    </message>
    <message>
        <source>Zorv USB device %1 is removed</source>
        <translation>Zorv USB 设备 %1 已移除</translation>
    </message>
    <message>
        <source>%1 status is %2</source>
        <translation>%1 的状态为 %2</translation>
    </message>
    <message>
        <source>Chip Type</source>
        <translation>芯片类型</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>模式</translation>
    </message>
    <message>
        <source>Device Node</source>
        <translation>设备节点</translation>
    </message>
    <message>
        <source>Device Status</source>
        <translation>设备状态</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message>
        <source>Chip type %1 is selected!</source>
        <translation>已选择芯片类型 %1！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbDevManager</name>
    <message>
        <source>libusb_init()</source>
        <translation>libusb_init() 失败</translation>
    </message>
    <message>
        <source>Failed to get config descriptor!</source>
        <translation>获取配置描述符失败！</translation>
    </message>
    <message>
        <source> Input endpoint is 0x%1</source>
        <translation>输入端点为 0x%1</translation>
    </message>
    <message>
        <source>Output endpoint is 0x%1</source>
        <translation>输出端点为 0x%1</translation>
    </message>
    <message>
        <source>Reading PTB is disabled during firmware programming!</source>
        <translation>烧录固件期间已禁用读取 PTB！</translation>
    </message>
    <message>
        <source>Failed to get PTB data!</source>
        <translation>获取 PTB 数据失败！</translation>
    </message>
    <message>
        <source>Failed to get firmware programming result!</source>
        <translation>获取固件烧录结果失败！</translation>
    </message>
    <message>
        <source>Partition %1: %2</source>
        <translation>分区 %1：%2</translation>
    </message>
    <message>
        <source>Starting thread 0x%1 !</source>
        <translation>正在启动线程 0x%1！</translation>
    </message>
    <message>
        <source>Firmware thread %1 is still running!</source>
        <translation>固件线程 %1 仍在运行！</translation>
    </message>
    <message>
        <source>Dram init thread %1 is still running!</source>
        <translation>DRAM 初始化线程 %1 仍在运行！</translation>
    </message>
    <message>
        <source>Zorboot command thread %1 is still running!</source>
        <translation>Zorboot 命令线程 %1 仍在运行！</translation>
    </message>
    <message>
        <source>Firmware thread %1 is finished!</source>
        <translation>固件线程 %1 已结束！</translation>
    </message>
    <message>
        <source>Dram init thread %1 is finished!</source>
        <translation>DRAM 初始化线程 %1 已结束！</translation>
    </message>
    <message>
        <source>Zorboot command thread %1 finished!</source>
        <translation>Zorboot 命令线程 %1 已结束！</translation>
    </message>
    <message>
        <source>No permission to open %1: install the udev rule %2 (copy it to /etc/udev/rules.d, then run &quot;udevadm control --reload-rules &amp;&amp; udevadm trigger&quot; as root) and plug the board in again</source>
        <translation>没有打开 %1 的权限：请安装 udev 规则 %2（将其复制到 /etc/udev/rules.d，再以 root 身份运行“udevadm control --reload-rules &amp;&amp; udevadm trigger”），然后重新插入开发板</translation>
    </message>
    <message>
        <source>Failed sending command &quot;Ready To Send&quot;!</source>
        <translation>发送命令“Ready To Send”失败！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbDevice</name>
    <message>
        <source>The host has no USB transfer memory for %1 bytes at once; sending %2 bytes at a time.</source>
        <translation>主机的 USB 传输内存不足以一次传输 %1 字节；改为每次发送 %2 字节。</translation>
    </message>
    <message>
        <source>The host has no USB transfer memory left for %1 bytes: close other programs that use USB devices, or raise the usbcore parameter usbfs_memory_mb.</source>
        <translation>主机已没有可用于传输 %1 字节的 USB 传输内存：请关闭其他使用 USB 设备的程序，或调大 usbcore 参数 usbfs_memory_mb。</translation>
    </message>
    <message>
        <source>libusb_bulk_transfer moved no data through endpoint %1, %2 of %3 bytes transfered after %4 attempts!</source>
        <translation>libusb_bulk_transfer 经端点 %1 未传输数据：尝试 %4 次后，%3 字节中已传输 %2 字节！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbDeviceNotifier</name>
    <message>
        <source>libusb reports no hotplug events: boards that arrive or leave are found by scanning the bus every %1 ms</source>
        <translation>libusb 不提供热插拔事件：每 %1 毫秒扫描一次总线，以发现接入或移除的开发板</translation>
    </message>
</context>
<context>
    <name>ZorvUsbDramInitSession</name>
    <message>
        <source>Re-initializing %1 timeout!</source>
        <translation>重新初始化 %1 超时！</translation>
    </message>
    <message>
        <source>Initialize %1 successfully!</source>
        <translation>%1 初始化成功！</translation>
    </message>
    <message>
        <source>Failed to intialize dram for %1</source>
        <translation>为 %1 初始化 DRAM 失败</translation>
    </message>
    <message>
        <source>Failed to load %1</source>
        <translation>加载 %1 失败</translation>
    </message>
    <message>
        <source>Failed to resolve symbol %1</source>
        <translation>解析符号 %1 失败</translation>
    </message>
    <message>
        <source>%1.bin does not exist! Ignore...</source>
        <translation>%1.bin 不存在！已忽略……</translation>
    </message>
    <message>
        <source>%1: Failed to send %2!</source>
        <translation>%1：发送 %2 失败！</translation>
    </message>
    <message>
        <source>Failed to write board info!</source>
        <translation>写入开发板信息失败！</translation>
    </message>
    <message>
        <source>Start writing to 0x%1, data size %2!</source>
        <translation>开始写入 0x%1，数据大小 %2！</translation>
    </message>
    <message>
        <source>Boot media is set to %1(0x%2)</source>
        <translation>启动介质设为 %1(0x%2)</translation>
    </message>
    <message>
        <source>usb_boot_write error: Address: %1, Value: %2</source>
        <translation>usb_boot_write 错误：地址 %1，值 %2</translation>
    </message>
    <message>
        <source>Board Info is not set!</source>
        <translation>未设置开发板信息！</translation>
    </message>
    <message>
        <source>HAL image %1 does not fit below 4 GiB: its %2 bytes at address 0x%3 would pass 0xffffffff!</source>
        <translation>HAL 映像 %1 超出 4 GiB 地址空间：它的 %2 字节从地址 0x%3 起将越过 0xffffffff！</translation>
    </message>
    <message>
        <source>Boot loader %1 does not fit below 4 GiB: its %2 bytes at address 0x%3 would pass 0xffffffff!</source>
        <translation>引导加载程序 %1 超出 4 GiB 地址空间：它的 %2 字节从地址 0x%3 起将越过 0xffffffff！</translation>
    </message>
    <message>
        <source>The board-info record does not fit below 4 GiB: its %1 bytes at address 0x%2 would pass 0xffffffff!</source>
        <translation>开发板信息记录超出 4 GiB 地址空间：它的 %1 字节从地址 0x%2 起将越过 0xffffffff！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbFirmwareSession</name>
    <message>
        <source>Firmware %1 has different memfwprog start address: 0x%2, default address is 0x%3.</source>
        <translation>固件 %1 的 memfwprog 起始地址不同：0x%2，默认地址为 0x%3。</translation>
    </message>
    <message>
        <source>memfwprog address 0x%1 read from %2 is invalid, the address should be at least greater than 0x%3!</source>
        <translation>从 %2 读取的 memfwprog 地址 0x%1 无效，该地址至少应大于 0x%3！</translation>
    </message>
    <message>
        <source>%1 is an invalid ELF file!</source>
        <translation>%1 不是有效的 ELF 文件！</translation>
    </message>
    <message>
        <source>File %1 doesn&apos;t exist!</source>
        <translation>文件 %1 不存在！</translation>
    </message>
    <message>
        <source>%1 Transfer finished successfully!</source>
        <translation>%1 传输成功完成！</translation>
    </message>
    <message>
        <source>%1 Transfer failed!</source>
        <translation>%1 传输失败！</translation>
    </message>
    <message>
        <source>Failed removing %1, please remove it manually!</source>
        <translation>删除 %1 失败，请手动删除！</translation>
    </message>
    <message>
        <source>%1 is removed!</source>
        <translation>%1 已移除！</translation>
    </message>
    <message>
        <source>Waiting for validation of %1 timeout!</source>
        <translation>等待 %1 校验超时！</translation>
    </message>
    <message>
        <source>Waiting for reboot of %1 timeout!</source>
        <translation>等待 %1 重启超时！</translation>
    </message>
    <message>
        <source>Failed to open file %1!</source>
        <translation>打开文件 %1 失败！</translation>
    </message>
    <message>
        <source>Invalid binary file %1</source>
        <translation>无效的二进制文件 %1</translation>
    </message>
    <message>
        <source>Failed to seek offset %1 bytes!</source>
        <translation>定位到偏移量 %1 字节失败！</translation>
    </message>
    <message>
        <source>Failed to read memfwresult address!</source>
        <translation>读取 memfwresult 地址失败！</translation>
    </message>
    <message>
        <source>Memfwresult address is 0x%1</source>
        <translation>memfwresult 地址为 0x%1</translation>
    </message>
    <message>
        <source>Failed to read memfwcmd address!</source>
        <translation>读取 memfwcmd 地址失败！</translation>
    </message>
    <message>
        <source>Memfwcmd address is 0x%1</source>
        <translation>memfwcmd 地址为 0x%1</translation>
    </message>
    <message>
        <source>Invalid parameters!</source>
        <translation>参数无效！</translation>
    </message>
    <message>
        <source>Failed to open USB device: %1!</source>
        <translation>打开 USB 设备失败：%1！</translation>
    </message>
    <message>
        <source>Failed to claim USB interface %1</source>
        <translation>占用 USB 接口 %1 失败</translation>
    </message>
    <message>
        <source>Failed sending firmware program parameters!</source>
        <translation>发送固件烧录参数失败！</translation>
    </message>
    <message>
        <source>Failed receiving response from %1!</source>
        <translation>接收 %1 的响应失败！</translation>
    </message>
    <message>
        <source>Received response from %1, but result is failed!</source>
        <translation>已收到 %1 的响应，但结果为失败！</translation>
    </message>
    <message>
        <source>Failed to send &quot;start to receive data&quot; command!</source>
        <translation>发送“开始接收数据”命令失败！</translation>
    </message>
    <message>
        <source>Failed sending data %1 bytes!</source>
        <translation>发送 %1 字节数据失败！</translation>
    </message>
    <message>
        <source>Error has occured during data transportation!</source>
        <translation>数据传输过程中发生错误！</translation>
    </message>
    <message>
        <source>Failed to release interface %1</source>
        <translation>释放接口 %1 失败</translation>
    </message>
    <message>
        <source>File %1 does not exist!</source>
        <translation>文件 %1 不存在！</translation>
    </message>
    <message>
        <source>Invalid usb device!</source>
        <translation>无效的 USB 设备！</translation>
    </message>
    <message>
        <source>Failed to send ready to receive data command!</source>
        <translation>发送“准备接收数据”命令失败！</translation>
    </message>
    <message>
        <source>%1 is ready to receive data!</source>
        <translation>%1 已准备好接收数据！</translation>
    </message>
    <message>
        <source>Failed to send start to receive data command!</source>
        <translation>发送“开始接收数据”命令失败！</translation>
    </message>
    <message>
        <source>%1 is about to receive data!</source>
        <translation>%1 即将接收数据！</translation>
    </message>
    <message>
        <source>Failed sending data to %1!</source>
        <translation>向 %1 发送数据失败！</translation>
    </message>
    <message>
        <source>Failed to receive response from %1</source>
        <translation>接收 %1 的响应失败</translation>
    </message>
    <message>
        <source>%1 starts to receive data!</source>
        <translation>%1 开始接收数据！</translation>
    </message>
    <message>
        <source>Failed to release %1 interface %2</source>
        <translation>释放 %1 的接口 %2 失败</translation>
    </message>
    <message>
        <source>Failed transffering file %1 through USB: %2!</source>
        <translation>通过 USB 传输文件 %1 失败：%2！</translation>
    </message>
    <message>
        <source>No memory to read file %1 for its transfer!</source>
        <translation>内存不足，无法读取文件 %1 以进行传输！</translation>
    </message>
    <message>
        <source>Failed reading file %1 at offset %2: it was cut short or cannot be read!</source>
        <translation>在偏移 %2 处读取文件 %1 失败：文件已被截短或无法读取！</translation>
    </message>
    <message>
        <source>%1: the download writes %2 to the board!</source>
        <translation>%1：本次下载将向开发板写入%2！</translation>
    </message>
    <message>
        <source>an empty serial number</source>
        <translation>空的序列号</translation>
    </message>
    <message>
        <source>all-zero MAC addresses</source>
        <translation>全为零的 MAC 地址</translation>
    </message>
    <message>
        <source>an empty serial number and all-zero MAC addresses</source>
        <translation>空的序列号和全为零的 MAC 地址</translation>
    </message>
    <message>
        <source>%1 is a folder, not a firmware file!</source>
        <translation>%1 是文件夹，不是固件文件！</translation>
    </message>
    <message>
        <source>Cannot read firmware file %1: %2!</source>
        <translation>无法读取固件文件 %1：%2！</translation>
    </message>
    <message>
        <source>Firmware file %1 is empty!</source>
        <translation>固件文件 %1 是空的！</translation>
    </message>
    <message>
        <source>The %1 address 0x%2 in firmware %3 lies below the DRAM start 0x%4: is it a firmware image of this board kind?</source>
        <translation>固件 %3 中的 %1 地址 0x%2 低于 DRAM 起始地址 0x%4：它是这种开发板的固件镜像吗？</translation>
    </message>
    <message>
        <source>The %1 address 0x%2 in firmware %3 leaves no room below 4 GiB for its %4 bytes!</source>
        <translation>固件 %3 中的 %1 地址 0x%2 之后到 4 GiB 为止容不下它的 %4 字节！</translation>
    </message>
    <message>
        <source>Firmware %1 does not fit below 4 GiB: its %2 bytes at load address 0x%3 would pass 0xffffffff!</source>
        <translation>固件 %1 超出 4 GiB 地址空间：它的 %2 字节从加载地址 0x%3 起将越过 0xffffffff！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbSetting</name>
    <message>
        <source>%1 gives no DramStartAddress: board kind %2 is left out!</source>
        <translation>%1 未给出 DramStartAddress：开发板类型 %2 已被略过！</translation>
    </message>
    <message>
        <source>%1 gives DramStartAddress &quot;%2&quot;, which is not a hexadecimal address: board kind %3 is left out!</source>
        <translation>%1 给出的 DramStartAddress “%2” 不是十六进制地址：开发板类型 %3 已被略过！</translation>
    </message>
    <message>
        <source>%1 gives DramStartAddress &quot;%2&quot;, which is wider than 32 bits: board kind %3 is left out!</source>
        <translation>%1 给出的 DramStartAddress “%2” 超过 32 位：开发板类型 %3 已被略过！</translation>
    </message>
    <message>
        <source>%1 gives DramStartAddress &quot;%2&quot;, which leaves no room below 4 GiB for firmware at the smallest start offset 0x%3: board kind %4 is left out!</source>
        <translation>%1 给出的 DramStartAddress “%2” 在最小起始偏移量 0x%3 处未给固件留下 4 GiB 以下的空间：开发板类型 %4 已被略过！</translation>
    </message>
    <message>
        <source>%1 gives Id %2, as %3 does for board kind %4: board kind %5 is left out!</source>
        <translation>%1 给出的 Id %2 与 %3 为开发板类型 %4 给出的相同：开发板类型 %5 已被略过！</translation>
    </message>
    <message>
        <source>%1 gives Product &quot;%2&quot;, as %3 does for board kind %4: board kind %5 is left out!</source>
        <translation>%1 给出的 Product “%2” 与 %3 为开发板类型 %4 给出的相同：开发板类型 %5 已被略过！</translation>
    </message>
    <message>
        <source>%1 gives no Id: board kind %2 is left out!</source>
        <translation>%1 未给出 Id：开发板类型 %2 已被略过！</translation>
    </message>
    <message>
        <source>%1 gives Id &quot;%2&quot;, which is not a decimal number from 1 to %3: board kind %4 is left out!</source>
        <translation>%1 给出的 Id &quot;%2&quot; 不是 1 到 %3 之间的十进制数：开发板类型 %4 已被略过！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbZorbootSession</name>
    <message>
        <source>Failed sending command &quot;Ready To Send&quot;!</source>
        <translation>发送命令“Ready To Send”失败！</translation>
    </message>
    <message>
        <source>Invalid memory address may be accessed, device needs to restart!</source>
        <translation>可能访问了无效的内存地址，设备需要重启！</translation>
    </message>
    <message>
        <source>Invalid length: %1, %2 bytes were requested!</source>
        <translation>长度无效：%1，请求了 %2 字节！</translation>
    </message>
    <message>
        <source>%1 of %2 bytes is larger than %3 bytes!</source>
        <translation>%1 的大小 %2 字节超过了 %3 字节！</translation>
    </message>
    <message>
        <source>%1 does not exist! Ignore...</source>
        <translation>%1 不存在！已忽略……</translation>
    </message>
    <message>
        <source>Failed sending command &quot;Send Data&quot;!</source>
        <translation>发送命令“Send Data”失败！</translation>
    </message>
    <message>
        <source>Reading %1 from %2 timed out!</source>
        <translation>从 %2 读取 %1 超时！</translation>
    </message>
    <message>
        <source>%1 is read successfully!</source>
        <translation>%1 读取成功！</translation>
    </message>
    <message>
        <source>Failed reading data: %1</source>
        <translation>读取数据失败：%1</translation>
    </message>
    <message>
        <source>Read %1 bytes data failed: %2</source>
        <translation>读取 %1 字节数据失败：%2</translation>
    </message>
    <message>
        <source>Unsupported command!</source>
        <translation>不支持的命令！</translation>
    </message>
    <message>
        <source>In USB mode, only &quot;mem dump&quot; is supported!</source>
        <translation>USB 模式下仅支持“mem dump”！</translation>
    </message>
    <message>
        <source>Memory test round %1</source>
        <translation>内存测试第 %1 轮</translation>
    </message>
    <message>
        <source>Failed to write data to address 0x%1</source>
        <translation>向地址 0x%1 写入数据失败</translation>
    </message>
    <message>
        <source>Failed to read data from address 0x%1</source>
        <translation>从地址 0x%1 读取数据失败</translation>
    </message>
    <message>
        <source>Dumped %1 bytes of data!</source>
        <translation>已转储 %1 字节数据！</translation>
    </message>
    <message>
        <source>Failed to open %1 for writing!</source>
        <translation>无法打开 %1 进行写入！</translation>
    </message>
    <message>
        <source>Failed writing %1</source>
        <translation>写入 %1 失败</translation>
    </message>
    <message>
        <source>Dumped memory is: %1</source>
        <translation>转储的内存为：%1</translation>
    </message>
    <message>
        <source>Only the first %1 bytes are listed; %2 holds all %3 bytes.</source>
        <translation>仅列出前 %1 字节；%2 中保存了全部 %3 字节。</translation>
    </message>
    <message>
        <source>Send %1 bytes data failed: %2</source>
        <translation>发送 %1 字节数据失败：%2</translation>
    </message>
    <message>
        <source>Cannot create the folder %1 for the data read: choose another save location!</source>
        <translation>无法创建保存读取数据的文件夹 %1：请选择其他保存位置！</translation>
    </message>
    <message>
        <source>The board command on %1 is stopped!</source>
        <translation>%1 上的开发板命令已停止！</translation>
    </message>
    <message>
        <source>Memory test ended. Rounds: %1, bytes: %2, words read back different: %3</source>
        <translation>内存测试结束。轮数：%1，字节数：%2，回读与写入不一致的字：%3 个</translation>
    </message>
</context>
<context>
    <name>ZorvZorbootWizard</name>
    <message>
        <source>Choose file store location</source>
        <translation>选择文件保存位置</translation>
    </message>
    <message>
        <source>Choose an alternative boot loader for board %1</source>
        <translation>为开发板 %1 选择替代的引导加载程序</translation>
    </message>
    <message>
        <source>*.bin(*.bin);;*.elf(*.elf);;*.bin, *.elf(*.bin *.elf)</source>
        <translation>*.bin(*.bin);;*.elf(*.elf);;*.bin, *.elf(*.bin *.elf)</translation>
    </message>
    <message>
        <source>The boot loader %1 is not a file that can be read: nothing is started!</source>
        <translation>引导加载程序 %1 不是可读取的文件：未启动任何操作！</translation>
    </message>
    <message>
        <source>The boot loader is not started: the board kind of %1 is unknown, so is its DRAM start!</source>
        <translation>未启动引导加载程序：%1 的开发板类型未知，其 DRAM 起始地址也就未知！</translation>
    </message>
</context>
</TS>
