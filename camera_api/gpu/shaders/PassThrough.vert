#version 130
// The quad's vertices are already in clip space; the texture coordinate goes on unchanged.
out vec2 texture_coordinate;

void main()
{
    gl_Position = gl_Vertex;
    texture_coordinate = gl_MultiTexCoord0.xy;
}
