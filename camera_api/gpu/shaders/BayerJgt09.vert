#version 130
// Pixel centre, its position in the mosaic shifted to the first red site, and the neighbour
// coordinates at -2, -1, +1 and +2 pixels.
uniform vec4 sourceSize; // width, height, 1 / width, 1 / height
uniform vec2 firstRed;
out vec4 center;
out vec4 xCoord;
out vec4 yCoord;

void main()
{
    center.xy = gl_MultiTexCoord0.xy;
    center.zw = gl_MultiTexCoord0.xy * sourceSize.xy + firstRed;
    xCoord = center.x + vec4(-2.0, -1.0, 1.0, 2.0) * sourceSize.z;
    yCoord = center.y + vec4(-2.0, -1.0, 1.0, 2.0) * sourceSize.w;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
