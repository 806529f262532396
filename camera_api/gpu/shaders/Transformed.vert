#version 130
// The viewer's geometry through the model-view-projection matrix.
out vec2 texture_coordinate;

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    texture_coordinate = gl_MultiTexCoord0.xy;
}
